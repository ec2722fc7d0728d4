// The short line per answer for a terminal: its fields, and client bytes that must never reach
// the terminal as they are.

#include "http/console_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tallowmere {
namespace {

using namespace std::string_literals;

ConsoleLineEntry Entry(std::string_view method, std::string_view target, int status = 200,
                       int64_t bytes = 764) {
  ConsoleLineEntry entry;
  entry.hour = 12;
  entry.minute = 4;
  entry.second = 5;
  entry.status = status;
  entry.method = method;
  entry.target = target;
  entry.bytes = bytes;
  return entry;
}

TEST(ConsoleLine, TimeStatusMethodTargetAndBytes) {
  EXPECT_EQ(ConsoleLine(Entry("GET", "/style.css")), "12:04:05 200 GET /style.css 764");
  EXPECT_EQ(ConsoleLine(Entry("HEAD", "/", 304, 0)), "12:04:05 304 HEAD / 0");
  EXPECT_EQ(ConsoleLine(Entry("GET", "/a%20b?q=1&r", 404, 123)), "12:04:05 404 GET /a%20b?q=1&r 123");
  EXPECT_EQ(ConsoleLine(Entry("GET", "/big.iso", 206, std::numeric_limits<int64_t>::max())),
            "12:04:05 206 GET /big.iso 9223372036854775807");
  // A request too broken to have a method or a target still gives a line of five fields.
  EXPECT_EQ(ConsoleLine(Entry("", "", 400, 0)), "12:04:05 400 - - 0");

  ConsoleLineEntry midnight = Entry("GET", "/");
  midnight.hour = 0;
  midnight.minute = 0;
  midnight.second = 60;  // a leap second
  EXPECT_EQ(ConsoleLine(midnight), "00:00:60 200 GET / 764");
  midnight.hour = 100;
  midnight.minute = -1;
  EXPECT_EQ(ConsoleLine(midnight), "??:??:60 200 GET / 764");

  // Appended, as a buffered writer would use it.
  std::string out = "before\n";
  AppendConsoleLine(out, Entry("GET", "/x"));
  EXPECT_EQ(out, "before\n12:04:05 200 GET /x 764");
}

TEST(ConsoleLine, ClientBytesNeverReachTheTerminalAsControlCodes) {
  const struct {
    std::string method;
    std::string target;
    std::string line;
  } cases[] = {
      {"GET", "/\x1b[2J\x1b[1;1H", "12:04:05 200 GET /\\x1B[2J\\x1B[1;1H 764"},
      {"GET", "/a\r\nFAKE 200 GET /b", "12:04:05 200 GET /a\\x0D\\x0AFAKE 200 GET /b 764"},
      {"GET", "/\x07\x08\x7f", "12:04:05 200 GET /\\x07\\x08\\x7F 764"},
      {"GET", "/\xc2\x9b" "31m", "12:04:05 200 GET /\\xC2\\x9B31m 764"},  // the 8-bit CSI
      {"GET", "/caf\xc3\xa9", "12:04:05 200 GET /caf\\xC3\\xA9 764"},
      {"GET", "/\\x1B", "12:04:05 200 GET /\\x5Cx1B 764"},
      {"GET", "/nul\0end"s, "12:04:05 200 GET /nul\\x00end 764"},
      {"G\x1b" "ET", "/", "12:04:05 200 G\\x1BET / 764"},
  };
  for (const auto& c : cases) {
    const std::string line = ConsoleLine(Entry(c.method, c.target));
    EXPECT_EQ(line, c.line);
    for (const char byte : line) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b >= 0x20 && b < 0x7f) << "byte " << int(b) << " in " << line;
    }
  }
}

TEST(ConsoleLine, LongClientTextIsCutSoALineStaysBounded) {
  const std::string target = "/" + std::string(kMaxConsoleTarget * 2, 'a');
  const std::string line = ConsoleLine(Entry("GET", target));
  EXPECT_EQ(line, "12:04:05 200 GET " + target.substr(0, kMaxConsoleTarget) + "... 764");

  // Exactly at the bound nothing is cut.
  const std::string atBound = "/" + std::string(kMaxConsoleTarget - 1, 'b');
  EXPECT_EQ(ConsoleLine(Entry("GET", atBound)), "12:04:05 200 GET " + atBound + " 764");

  // The worst a client can send: every byte escaped, both fields past their bounds, and the
  // widest numbers.
  const std::string hostile(100000, '\x1b');
  const std::string worst = ConsoleLine(Entry(hostile, hostile, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int64_t>::min()));
  EXPECT_LE(worst.size(), kMaxConsoleLine);
  std::string escapedMethod;
  for (std::size_t i = 0; i < kMaxConsoleMethod; ++i) escapedMethod += "\\x1B";
  EXPECT_TRUE(worst.starts_with("12:04:05 -2147483648 " + escapedMethod + "... \\x1B"))
      << worst;
  EXPECT_TRUE(worst.ends_with("\\x1B... -9223372036854775808")) << worst;
}

}  // namespace
}  // namespace tallowmere
