// Where a plain-HTTP request is sent on HTTPS, by a table: the Host's port dropped and the HTTPS
// port added unless it is 443, the target kept as sent (an absolute one cut to its path), and
// nothing the client sent able to bend the head line the location goes into.

#include "http/https_location.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

TEST(HttpsLocation, KeepsTheHostAndTargetAndNamesThePortOnlyWhenItIsNotTheDefault) {
  const struct {
    std::string host;
    std::string target;
    int32_t port;
    const char* location;
  } cases[] = {
      {"site.test", "/", 443, "https://site.test/"},
      {"site.test", "/a/b.html?x=1&y=%20", 443, "https://site.test/a/b.html?x=1&y=%20"},
      {"site.test:8080", "/docs/", 443, "https://site.test/docs/"},
      {"site.test:8080", "/docs/", 8443, "https://site.test:8443/docs/"},
      {"Site.Test", "/", 443, "https://Site.Test/"},
      {"[::1]:8080", "/x", 8443, "https://[::1]:8443/x"},
      {"[::1]", "/x", 443, "https://[::1]/x"},
      {"127.0.0.1:80", "/x", 443, "https://127.0.0.1/x"},
      // An absolute target keeps its path and query; the Host value still names the host.
      {"site.test", "http://other.test:8080/p?q", 443, "https://site.test/p?q"},
      {"site.test", "http://other.test", 443, "https://site.test/"},
      {"site.test", "*", 443, "https://site.test/"},
      {"site.test", "", 443, "https://site.test/"},
      // What could bend the head line, or a terminal showing it, is escaped.
      {"evil.test x\x1b[2J", "/a b\r\nX: y", 443, "https://evil.test%20x%1B[2J/a%20b%0D%0AX:%20y"},
      {"evil\x7f.test", "/\x01", 443, "https://evil%7F.test/%01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpsLocation(c.host, c.target, c.port), c.location) << c.host << " " << c.target;
  }
}

}  // namespace
}  // namespace tallowmere
