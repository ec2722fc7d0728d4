/*
 * Runs ParseHttpOptions over texts of comma-separated records and checks both halves of what it
 * returns, the settings and the error. An empty error stands for success, so accepted texts are
 * checked for that and for their complete settings, and refused ones for the exact wording of the
 * reason. The last test builds its text in a loop to reach the limit on header records, then goes
 * one past it. No test depends on another.
 */
#include "site/http_options.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

using namespace std::string_literals;

TEST(HttpOptions, ValidTextsGiveTheirSettings) {
  const struct {
    const char* what;
    std::string text;
    // Members a case leaves out take their defaults, so the comparison also shows that a record
    // changes nothing but its own setting. The positional lists follow the declaration order of
    // HttpOptions: {5, true, false} is a keepalive of 5 with IPv6 on and the access log off.
    // Moving or inserting a member there shifts the values in these lists.
    HttpOptions expected;
  } cases[] = {
      {"empty: the defaults", "", {0, false, false}},
      {"blank lines only", "\r\n\r\n", {0, false, false}},
      {"every record", "keepalive,5\r\nipv6,1\r\naccesslog,1\r\n", {5, true, true}},
      {"the defaults written out", "keepalive,0\r\nipv6,0\r\naccesslog,0\r\n", {0, false, false}},
      {"the largest keepalive", "keepalive,3600\r\n", {3600, false, false}},
      {"any order, no last line end", "accesslog,1\r\nkeepalive,15", {15, false, true}},
      {"names in any case", "KeepAlive,7\r\nIPv6,1\r\n", {7, true, false}},
      {"blank lines and padding between records", "\r\n  keepalive , 9 \r\n\r\nipv6,1\r\n",
       {9, true, false}},
      {"quoted values", "keepalive,\"30\"\r\n", {30, false, false}},
      {"leading zeros", "keepalive,0060\r\nipv6,01\r\n", {60, true, false}},
      {"one record over two lines, as in the other files", "keepalive\r\n20\r\n", {20, false, false}},
      {"a name given twice takes its last value", "keepalive,5\r\nkeepalive,6\r\n", {6, false, false}},
      {"bare LF line ends", "ipv6,1\naccesslog,1\n", {0, true, true}},
      {"the other records at their defaults: today's answers",
       "cache,500\r\ndotfiles,1\r\nfollowlinks,0\r\nspa,0\r\ncors,0\r\nconsolelog,0\r\n"
       "workers,1\r\ntls,0\r\nredirect,0\r\ncompress,0\r\n",
       {}},
      {"cache 0: no-cache", "cache,0\r\n", {.CacheSeconds = 0}},
      {"the longest cache", "Cache,31536000\r\n", {.CacheSeconds = 31536000}},
      {"dotfiles hidden", "dotfiles,0\r\n", {.Dotfiles = false}},
      {"links followed out of the folder", "FollowLinks,1\r\n", {.FollowLinks = true}},
      {"single-page fallback", "spa,1\r\n", {.Spa = true}},
      {"cors", "cors,1\r\n", {.Cors = true}},
      {"a line per answer on the console", "consolelog,1\r\n", {.ConsoleLog = true}},
      {"one worker per core", "workers,0\r\n", {.Workers = 0}},
      {"the most workers", "workers,256\r\n", {.Workers = 256}},
      {"HTTPS on 443 with the redirect", "tls,443\r\nredirect,1\r\n",
       {.TlsPort = 443, .RedirectToTls = true}},
      {"the highest TLS port", "tls,65535\r\n", {.TlsPort = 65535}},
      {"precompressed files", "compress,1\r\n", {.Compress = 1}},
      {"compression made", "compress,2\r\n", {.Compress = 2}},
      {"a quoted field may hold commas and blanks", "header,\"X-A:  1, 2 \"\r\n",
       {.Headers = {{"X-A", "1, 2"}}}},
      {"header records add up in order, names repeated or not",
       "header,X-B: 2\r\nkeepalive,5\r\nHEADER,\"x-a: 1\"\r\nheader,X-B: 3\r\n",
       {.KeepAliveSeconds = 5, .Headers = {{"X-B", "2"}, {"x-a", "1"}, {"X-B", "3"}}}},
      {"every record", "keepalive,5\r\nipv6,1\r\naccesslog,1\r\ncache,60\r\ndotfiles,0\r\n"
       "followlinks,1\r\nspa,1\r\ncors,1\r\nheader,X-A: 1\r\nconsolelog,1\r\nworkers,4\r\n"
       "tls,8443\r\nredirect,1\r\ncompress,2\r\n",
       {5, true, true, 60, false, true, true, true, {{"X-A", "1"}}, true, 4, 8443, true, 2}},
  };
  for (const auto& c : cases) {
    const HttpOptionsRead read = ParseHttpOptions(c.text);
    // Matching settings alone would not prove success: a refused text that left the defaults
    // untouched would still equal a case expecting {}.
    EXPECT_EQ(read.error, "") << c.what;
    EXPECT_EQ(read.options, c.expected) << c.what;
  }
}

TEST(HttpOptions, InvalidTextsAreRefusedWithAReasonFitForALogLine) {
  const struct {
    // A line end parts two fields as a comma does, so a name lacks its value only where the text
    // ends: "keepalive" gives "no value", while "keepalive," has an empty value and fails the
    // range check. The number of twenty nines is more than 64 bits hold and has to be refused, not
    // wrapped into range.
    std::string text;
    // The reason repeats the name and the value with their quotes removed, then says what was
    // wrong. A name is cut to 40 characters, so 100 times n comes back as 40, with its value still
    // behind it. Control bytes pass through unchanged, NUL included, so the comparison needs a
    // std::string rather than a C string.
    std::string error;
  } cases[] = {
      {"keepalive,3601\r\n", "keepalive,3601: not a whole number from 0 to 3600"},
      {"keepalive,-1\r\n", "keepalive,-1: not a whole number from 0 to 3600"},
      {"keepalive,99999999999999999999\r\n",
       "keepalive,99999999999999999999: not a whole number from 0 to 3600"},
      {"keepalive,5.5\r\n", "keepalive,5.5: not a whole number from 0 to 3600"},
      {"keepalive,5s\r\n", "keepalive,5s: not a whole number from 0 to 3600"},
      {"keepalive,\r\n", "keepalive,: not a whole number from 0 to 3600"},
      {"keepalive,1 2\r\n", "keepalive,1 2: not a whole number from 0 to 3600"},
      {"ipv6,2\r\n", "ipv6,2: not 0 or 1"},
      {"accesslog,yes\r\n", "accesslog,yes: not 0 or 1"},
      {"ipv6,1\r\nkeepalive", "keepalive: no value"},
      {"keepalive,5\r\nkeep-alive,5\r\n", "keep-alive,5: no such record"},
      {"# keepalive,5\r\n", "# keepalive,5: no such record"},
      // The file's own bytes are cut short in the reason; the log line escapes them.
      {"ip\x1b[2Jv6,1\r\n", "ip\x1b[2Jv6,1: no such record"},
      {"ipv6,\"1\r\n0\"\r\n", "ipv6,1\r\n0: not 0 or 1"},
      {std::string(100, 'n') + ",1\r\n", std::string(40, 'n') + ",1: no such record"},
      {"x\0y,1"s, "x\0y,1: no such record"s},
      {"cache,31536001\r\n", "cache,31536001: not a whole number from 0 to 31536000"},
      {"cache,-5\r\n", "cache,-5: not a whole number from 0 to 31536000"},
      {"workers,257\r\n", "workers,257: not a whole number from 0 to 256"},
      {"tls,65536\r\n", "tls,65536: not a whole number from 0 to 65535"},
      {"tls,https\r\n", "tls,https: not a whole number from 0 to 65535"},
      {"compress,3\r\n", "compress,3: not a whole number from 0 to 2"},
      {"dotfiles,2\r\n", "dotfiles,2: not 0 or 1"},
      {"followlinks,no\r\n", "followlinks,no: not 0 or 1"},
      {"spa,\r\n", "spa,: not 0 or 1"},
      {"cors,-1\r\n", "cors,-1: not 0 or 1"},
      {"consolelog,10\r\n", "consolelog,10: not 0 or 1"},
      {"redirect,on\r\n", "redirect,on: not 0 or 1"},
      {"header,X A: b\r\n", "header,X A: b: not a field (\"Name: value\" on one line)"},
      {"header,no colon\r\n", "header,no colon: not a field (\"Name: value\" on one line)"},
      {"header,\r\n", "header,: not a field (\"Name: value\" on one line)"},
      {"header,\"X-A: 1\r\nX-B: 2\"\r\n",
       "header,X-A: 1\r\nX-B: 2: not a field (\"Name: value\" on one line)"},
      {"header,\"X-A: 1\0\"\r\n"s, "header,X-A: 1\0: not a field (\"Name: value\" on one line)"s},
      {"header\r\n", "header: no value"},
      {"headers,X-A: 1\r\n", "headers,X-A: 1: no such record"},
  };
  for (const auto& c : cases) {
    // Only the reason is compared; these cases say nothing about what the settings hold after a
    // refusal.
    EXPECT_EQ(ParseHttpOptions(c.text).error, c.error) << c.text;
  }
}

TEST(HttpOptions, HeaderRecordsStopAtTheirLimit) {
  std::string text;
  for (std::size_t i = 1; i <= kMaxExtraHeaders; ++i) {
    text += "header,X-" + std::to_string(i) + ": v\r\n";
  }
  const HttpOptionsRead full = ParseHttpOptions(text);
  ASSERT_EQ(full.error, "");
  // front() and back() are undefined on an empty vector, so a wrong size has to end the test here.
  ASSERT_EQ(full.options.Headers.size(), kMaxExtraHeaders);
  EXPECT_EQ(full.options.Headers.front(), (ExtraHeader{"X-1", "v"}));
  // The literal 32 here and in the message below ties the test to the present value of
  // kMaxExtraHeaders; changing the constant means changing both.
  EXPECT_EQ(full.options.Headers.back(), (ExtraHeader{"X-32", "v"}));

  // One record too many is reported as an error, not dropped in silence.
  text += "header,X-33: v\r\n";
  EXPECT_EQ(ParseHttpOptions(text).error, "header,X-33: v: more than 32 header records");
}

}  // namespace
}  // namespace tallowmere
