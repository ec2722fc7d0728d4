/*
 * Checks the log line written when a visitor arrives from another site: when it is written, how
 * its text is escaped and how long it may grow. ReferrerLogLine drops the scheme from the Referer
 * value, compares the host that follows with the upper-case site name in its first argument, and
 * returns no line for a match or an empty host. Otherwise it joins date, time, requested host,
 * site folder and referrer, escaping control and non-ASCII bytes.
 */
#include "http/referrer_line.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

constexpr std::string_view kDate = "03-07-2024";
constexpr std::string_view kTime = "09:05:01";

TEST(ReferrerLogLineTest, WritesOnlyForOtherSites) {
  const struct {
    const char* what;
    std::string referer;   // the Referer field's value
    std::string referrer;  // what follows FROM; empty when no line is expected
  } cases[] = {
      {"other site with a path", "http://other.org/page?q=1", "other.org/page?q=1"},
      {"host only, case kept", "http://Other.Org", "Other.Org"},
      {"host with a port differs", "http://www.site.com:8080/x", "www.site.com:8080/x"},
      {"first seven characters dropped whatever they are", "abcdefgother.org", "other.org"},
      {"https like http", "https://other.org/page", "other.org/page"},
      {"https in any case", "HTTPS://Other.Org/", "Other.Org/"},
      {"https host only", "https://other.org", "other.org"},
      {"no referrer", "", ""},
      {"same site", "http://www.site.com/index.html", ""},
      {"same site in another case", "http://WWW.Site.Com/a", ""},
      {"same site over https", "https://www.SITE.com/a", ""},
      {"another scheme of eight characters leaves an empty host", "ftpsx://other.org/", ""},
      {"seven characters or fewer", "http://", ""},
      {"https with nothing after it", "https://", ""},
  };
  for (const auto& c : cases) {
    const auto line =
        ReferrerLogLine("WWW.SITE.COM", "www.site.com", "sites\\a\\", c.referer, kDate, kTime);
    if (c.referrer.empty()) {
      EXPECT_FALSE(line.has_value()) << c.what << ": " << line.value_or("");
    } else {
      // Must stop the test here, since the line is dereferenced next.
      ASSERT_TRUE(line.has_value()) << c.what;
      // The backslashes between the host, the site folder and the path are the server's own.
      EXPECT_EQ(*line, "03-07-2024:09:05:01->www.site.com\\sites\\a\\   FROM   " + c.referrer)
          << c.what;
    }
  }
}

// The client's own backslash becomes "\x5C", so a literal "\x0D" typed by a client stays distinct
// from an escaped carriage return.
TEST(ReferrerLogLineTest, ClientTextCannotForgeALineAndDecodesBack) {
  // A backslash of the client's host is escaped like any other byte of it; the path keeps the
  // separators it was made with.
  const auto line = ReferrerLogLine("WWW.SITE.COM", "h\\x\r\n01-01-2000:00:00:00->fake",
                                    "www\\a\x01", "http://evil.org/\x1b[2J\x7f\tx\\x0D\xc3\xa9",
                                    kDate, kTime);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            "03-07-2024:09:05:01->h\\x5Cx\\x0D\\x0A01-01-2000:00:00:00->fake\\www\\a\\x01   FROM   "
            "evil.org/\\x1B[2J\\x7F\\x09x\\x5Cx0D\\xC3\\xA9");
  EXPECT_EQ(line->find_first_of("\r\n"), std::string::npos);
}

// The limit applies to the referrer after its scheme is dropped, not to the whole line: "o.org/"
// takes 6 characters and 99994 of the 150000 letters follow.
TEST(ReferrerLogLineTest, KeepsAtMostOneHundredThousandCharacters) {
  const std::string tail(150000, 'p');
  for (const std::string scheme : {"http://", "https://"}) {
    const auto line = ReferrerLogLine("WWW.SITE.COM", "f", "g", scheme + "o.org/" + tail, kDate, kTime);
    ASSERT_TRUE(line.has_value());
    const std::string prefix = "03-07-2024:09:05:01->f\\g   FROM   ";
    ASSERT_EQ(line->substr(0, prefix.size()), prefix);
    const std::string referrer = line->substr(prefix.size());
    EXPECT_EQ(referrer.size(), 100000u);
    EXPECT_EQ(referrer.substr(0, 7), "o.org/p");
  }
}

}  // namespace
}  // namespace tallowmere
