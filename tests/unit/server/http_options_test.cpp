/*
 * Passes option texts straight to ParseHttpOptions, with no file or server involved, and checks
 * the value it returns. That value carries both the settings and an error, and an empty error
 * means the text was accepted. The first table fixes which spellings are tolerated, the second the
 * exact reason given for each refusal.
 */
#include "server/http_options.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

using namespace std::string_literals;

TEST(HttpOptions, ValidTextsGiveTheirSettings) {
  const struct {
    const char* what;
    std::string text;
    // In the order keepalive, ipv6, accesslog. A record the text leaves out keeps its default, so
    // "ipv6,1" and "accesslog,1" alone give {0, true, true}.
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
  };
  for (const auto& c : cases) {
    const HttpOptionsRead read = ParseHttpOptions(c.text);
    EXPECT_EQ(read.error, "") << c.what;
    EXPECT_EQ(read.options, c.expected) << c.what;
  }
}

TEST(HttpOptions, InvalidTextsAreRefusedWithAReasonFitForALogLine) {
  const struct {
    // A std::string, because the last case holds a NUL byte that would end a plain C string early.
    std::string text;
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHttpOptions(c.text).error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace tallowmere
