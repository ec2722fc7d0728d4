// IP addresses as the listener is given them.

#include "platform/ip_address.h"

#include <gtest/gtest.h>

namespace tallowmere {
namespace {

TEST(IpAddress, TellsAddressesFromOtherText) {
  for (const char* address : {"127.0.0.1", "0.0.0.0", "192.168.1.20", "::1", "::", "fe80::1"}) {
    EXPECT_TRUE(IsIpAddress(address)) << address;
  }
  for (const char* text : {"", "localhost", "127.0.0", "256.1.1.1", "1.2.3.4:80", "[::1]",
                           " 127.0.0.1", "127.0.0.1\n", "::1::2"}) {
    EXPECT_FALSE(IsIpAddress(text)) << text;
  }
}

}  // namespace
}  // namespace tallowmere
