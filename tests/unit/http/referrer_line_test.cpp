#include "http/referrer_line.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

const LocalDateTime kNow{"03-07-2024", "09:05:01"};

/// A complete request for `/` carrying the given extra header lines.
std::string RequestWith(const std::string& headers) {
  return "GET / HTTP/1.0\r\nHost: www.site.com\r\n" + headers + "\r\n";
}

TEST(ReferrerLogLineTest, WritesOnlyForOtherSites) {
  const struct {
    const char* what;
    std::string headers;
    std::string referrer;  // what follows FROM; empty when no line is expected
  } cases[] = {
      {"other site with a path", "Referer: http://other.org/page?q=1\r\n", "other.org/page?q=1"},
      {"host only, case kept", "Referer: http://Other.Org\r\n", "Other.Org"},
      {"host with a port differs", "Referer: http://www.site.com:8080/x\r\n",
       "www.site.com:8080/x"},
      {"header name in any case", "rEfErEr: http://other.org/\r\n", "other.org/"},
      {"first seven characters dropped whatever they are", "Referer: abcdefgother.org\r\n",
       "other.org"},
      {"no referrer", "", ""},
      {"same site", "Referer: http://www.site.com/index.html\r\n", ""},
      {"same site in another case", "Referer: http://WWW.Site.Com/a\r\n", ""},
      {"eight-character scheme leaves an empty host", "Referer: https://other.org/\r\n", ""},
      {"seven characters or fewer", "Referer: http://\r\n", ""},
      {"empty value", "Referer:\r\n", ""},
  };
  for (const auto& c : cases) {
    const auto line =
        ReferrerLogLine("WWW.SITE.COM", "www.site.com\\sites\\a\\", RequestWith(c.headers), kNow);
    if (c.referrer.empty()) {
      EXPECT_FALSE(line.has_value()) << c.what << ": " << line.value_or("");
    } else {
      ASSERT_TRUE(line.has_value()) << c.what;
      EXPECT_EQ(*line, "03-07-2024:09:05:01->www.site.com\\sites\\a\\   FROM   " + c.referrer)
          << c.what;
    }
  }
}

TEST(ReferrerLogLineTest, ClientTextCannotForgeALine) {
  const std::string request =
      RequestWith("Referer: http://evil.org/\x1b[2J\x7f\tx\r\n");
  const auto line =
      ReferrerLogLine("WWW.SITE.COM", "h\r\n01-01-2000:00:00:00->fake", request, kNow);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            "03-07-2024:09:05:01->h\\x0D\\x0A01-01-2000:00:00:00->fake   FROM   "
            "evil.org/\\x1B[2J\\x7F\\x09x");
  EXPECT_EQ(line->find_first_of("\r\n"), std::string::npos);
}

TEST(ReferrerLogLineTest, KeepsAtMostOneHundredThousandCharacters) {
  const std::string tail(150000, 'p');
  const std::string request = RequestWith("Referer: http://o.org/" + tail + "\r\n");
  const auto line = ReferrerLogLine("WWW.SITE.COM", "f", request, kNow);
  ASSERT_TRUE(line.has_value());
  const std::string prefix = "03-07-2024:09:05:01->f   FROM   ";
  ASSERT_EQ(line->substr(0, prefix.size()), prefix);
  const std::string referrer = line->substr(prefix.size());
  EXPECT_EQ(referrer.size(), 100000u);
  EXPECT_EQ(referrer.substr(0, 7), "o.org/p");
}

}  // namespace
}  // namespace tallowmere
