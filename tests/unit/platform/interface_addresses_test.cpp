// The machine's addresses and the lookup of a --bind host name. Only names the machine knows
// itself (localhost, literals) are looked up, so no test asks a name server.

#include "platform/interface_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ip_address.h"

namespace tallowmere {
namespace {

using List = std::vector<std::string>;

/// Whether every address is a literal, each once, IPv4 ones before IPv6 ones when `ipv4First`.
void ExpectLiteralsOnce(const List& addresses, bool ipv4First) {
  bool seenIpv6 = false;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    // A zone is no part of the address the literal parser knows.
    EXPECT_TRUE(IsIpAddress(address.substr(0, address.find('%')))) << address;
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), address), 1) << address;
    const bool ipv6 = address.find(':') != std::string::npos;
    if (ipv4First) {
      EXPECT_FALSE(seenIpv6 && !ipv6) << address << " after an IPv6 address";
    }
    seenIpv6 |= ipv6;
  }
}

TEST(InterfaceAddresses, TheLoopbackIsAmongTheMachinesAddresses) {
  const AddressList list = InterfaceAddresses();
  ASSERT_EQ(list.error, "");
  EXPECT_NE(std::find(list.addresses.begin(), list.addresses.end(), "127.0.0.1"),
            list.addresses.end());
  ExpectLiteralsOnce(list.addresses, false);
}

TEST(InterfaceAddresses, LocalhostAndLiteralsResolveWithoutANameServer) {
  const AddressList localhost = ResolveHostAddresses("localhost");
  ASSERT_EQ(localhost.error, "");
  ASSERT_FALSE(localhost.addresses.empty());
  EXPECT_EQ(localhost.addresses.front(), "127.0.0.1");
  ExpectLiteralsOnce(localhost.addresses, true);

  EXPECT_EQ(ResolveHostAddresses("127.0.0.1").addresses, List{"127.0.0.1"});
  EXPECT_EQ(ResolveHostAddresses("::1").addresses, List{"::1"});
  EXPECT_EQ(ResolveHostAddresses("0:0:0:0:0:0:0:1").addresses, List{"::1"});
}

TEST(InterfaceAddresses, TextsThatAreNoHostNameAreRefusedBeforeAnyLookup) {
  const std::string longLabel = std::string(64, 'a') + ".test";
  std::string longName;
  while (longName.size() <= 253) longName += "abcdefghi.";
  longName += "test";
  for (const std::string& name :
       {std::string(""), std::string("."), std::string("two words"), std::string("a..b"),
        std::string(".a"), std::string("a/b"), std::string("a@b"), std::string("caf\xc3\xa9"),
        std::string("a\0b", 3), std::string("127.0.0.1\0x", 11), std::string("host:80"),
        std::string("::1%"), longLabel, longName}) {
    const AddressList list = ResolveHostAddresses(name);
    EXPECT_EQ(list.error, "not a host name or IP address") << name;
    EXPECT_TRUE(list.addresses.empty()) << name;
  }
}

TEST(InterfaceAddresses, Ipv4FirstEachOnceInItsOwnOrder) {
  const struct {
    List given;
    List ordered;
  } cases[] = {
      {{}, {}},
      {{"::1", "127.0.0.1"}, {"127.0.0.1", "::1"}},
      {{"10.0.0.2", "::1", "10.0.0.1", "2001:db8::1", "::1", "10.0.0.2"},
       {"10.0.0.2", "10.0.0.1", "::1", "2001:db8::1"}},
      {{"fe80::1%eth0", "fe80::1%eth1"}, {"fe80::1%eth0", "fe80::1%eth1"}},
      {{"", "10.0.0.1", ""}, {"10.0.0.1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ipv4FirstOnce(c.given), c.ordered);
  }
}

}  // namespace
}  // namespace tallowmere
