// The URLs a served folder is announced at, from the bind setting and the machine's addresses.

#include "app/serve_banner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowmere {
namespace {

using List = std::vector<std::string>;

TEST(ServeBanner, LocalhostFirstThenEachAddressThatCanBeReached) {
  const List machine = {"127.0.0.1", "::1", "192.168.1.20", "fe80::1c2b:3ff:fe4d:5e6f%eth0",
                        "2001:db8::20", "10.0.0.5", "FE80::1%wlan0", "febf::1"};
  const struct {
    const char* what;
    List bound;
    List urls;
  } cases[] = {
      {"every IPv4 address, as a served folder listens without --bind", {},
       {"http://localhost:8080/", "http://192.168.1.20:8080/", "http://10.0.0.5:8080/"}},
      {"0.0.0.0 is the same", {"0.0.0.0"},
       {"http://localhost:8080/", "http://192.168.1.20:8080/", "http://10.0.0.5:8080/"}},
      {"a dual-stack socket reaches IPv6 too, link-local left out", {"::"},
       {"http://localhost:8080/", "http://192.168.1.20:8080/", "http://[2001:db8::20]:8080/",
        "http://10.0.0.5:8080/"}},
      {"127.0.0.1 alone", {"127.0.0.1"}, {"http://localhost:8080/"}},
      {"::1 alone", {"::1"}, {"http://localhost:8080/"}},
      {"--bind localhost resolved to both", {"127.0.0.1", "::1"}, {"http://localhost:8080/"}},
      {"one address of the machine", {"192.168.1.20"}, {"http://192.168.1.20:8080/"}},
      {"one IPv6 address", {"2001:db8::20"}, {"http://[2001:db8::20]:8080/"}},
      {"a host name that resolved to two", {"10.0.0.5", "2001:db8::20"},
       {"http://10.0.0.5:8080/", "http://[2001:db8::20]:8080/"}},
      {"another loopback address is itself", {"127.0.1.1"}, {"http://127.0.1.1:8080/"}},
      {"a link-local address listened on by name is shown with its zone",
       {"fe80::1c2b:3ff:fe4d:5e6f%eth0"}, {"http://[fe80::1c2b:3ff:fe4d:5e6f%25eth0]:8080/"}},
      {"an address given twice is shown once", {"10.0.0.5", "10.0.0.5"},
       {"http://10.0.0.5:8080/"}},
      {"a wildcard and a name do not repeat the machine's addresses", {"0.0.0.0", "10.0.0.5"},
       {"http://localhost:8080/", "http://192.168.1.20:8080/", "http://10.0.0.5:8080/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServeUrls(c.bound, 8080, machine), c.urls) << c.what;
  }
}

TEST(ServeBanner, LinkLocalIsExactlyFe80Slash10) {
  const struct {
    const char* address;
    bool shown;
  } cases[] = {
      {"fe80::1", false},  {"FE80::1", false}, {"fe8f::1", false}, {"febf::1", false},
      {"fec0::1", true},   {"fe7f::1", true},  {"fe8::1", true},   {"::fe80:1", true},
      {"2001:db8::1", true}, {"fe800::1", true},
  };
  for (const auto& c : cases) {
    const List urls = ServeUrls(List{"::"}, 80, List{c.address});
    const bool shown = urls.size() == 2;  // localhost, then the address
    EXPECT_EQ(shown, c.shown) << c.address;
  }
}

TEST(ServeBanner, NoInterfacesStillNameTheMachineAndHttpsSaysSo) {
  EXPECT_EQ(ServeUrls(List{}, 80, List{}), List{"http://localhost:80/"});
  EXPECT_EQ(ServeUrls(List{"::"}, 443, List{}, true), List{"https://localhost:443/"});
  EXPECT_EQ(ServeUrls(List{"::1", "10.0.0.5"}, 8443, List{}, true),
            (List{"https://localhost:8443/", "https://10.0.0.5:8443/"}));
}

}  // namespace
}  // namespace tallowmere
