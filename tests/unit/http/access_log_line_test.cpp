/*
 * Checks the text of access log lines: first the time stamp alone, then whole lines for ordinary,
 * absent and hostile input, and last the cut made to oversized fields. The stamp made once from a
 * fixed time goes into the entries of both line tests, while their expected lines spell it out
 * literally.
 */
#include "http/access_log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowmere {
namespace {

using namespace std::string_literals;

// The last number is the offset from UTC in seconds, negative to the west, so -7 * 3600 is written
// as -0700.
const CivilTime kWhen{2000, 10, 10, 13, 55, 36, -7 * 3600};
const std::string kStamp = CombinedTimeStamp(kWhen);

// Texts the table below only views, so they must outlive it.
const std::string kNul = "\0"s;
// The text holds a real backslash followed by x22. It must come out as \x5Cx22, so that it can't
// be taken for an escaped quote, which is written \x22.
const std::string kHighAndBackslash = "GET /caf\xc3\xa9\\x22 HTTP/1.0";

// Offsets turn from seconds into hours and minutes: 19800 is 5 h 30 min, so +0530, and -12600 is
// -0330, with the sign applied to both parts. Second 60 of a leap second is written as given.
TEST(AccessLogLine, TimeStampsHaveTheCombinedForm) {
  const struct {
    CivilTime when;
    const char* stamp;
  } cases[] = {
      {kWhen, "10/Oct/2000:13:55:36 -0700"},
      {{2024, 1, 5, 0, 0, 0, 0}, "05/Jan/2024:00:00:00 +0000"},
      {{2024, 12, 31, 23, 59, 60, 19800}, "31/Dec/2024:23:59:60 +0530"},
      {{2024, 6, 1, 9, 5, 1, -12600}, "01/Jun/2024:09:05:01 -0330"},
      {{2024, 6, 1, 9, 5, 1, 13 * 3600 + 45 * 60}, "01/Jun/2024:09:05:01 +1345"},
  };
  for (const auto& c : cases) EXPECT_EQ(CombinedTimeStamp(c.when), c.stamp);
}

TEST(AccessLogLine, WritesEveryFieldAndEscapesClientText) {
  const struct {
    const char* what;
    AccessLogEntry entry;
    std::string line;
  } cases[] = {
      {"a plain answer",
       {"127.0.0.1", kStamp, "GET /a.txt HTTP/1.1", 200, 1024, "http://other.test/", "curl/8.5"},
       R"(127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /a.txt HTTP/1.1" 200 1024 )"
       R"("http://other.test/" "curl/8.5")"},
      {"absent fields and no body",
       {"::1", kStamp, "GET / HTTP/1.0", 304, 0, "", ""},
       R"(::1 - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 304 0 "-" "-")"},
      {"nothing known at all",
       {"", kStamp, "", 400, 12, "", ""},
       R"(- - - [10/Oct/2000:13:55:36 -0700] "-" 400 12 "-" "-")"},
      {"quotes cannot end a field early",
       {"10.0.0.1", kStamp, "GET /\" 200 0 \"x HTTP/1.0", 404, 7, "\"", "a \"b\""},
       R"(10.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /\x22 200 0 \x22x HTTP/1.0" 404 7 )"
       R"("\x22" "a \x22b\x22")"},
      {"line ends and terminal controls cannot start a line",
       {"10.0.0.1", kStamp, "GET /\r\n127.0.0.1 - - [fake] \x1b[2J HTTP/1.0", 400, 12,
        "r\n", "\t\x7f"},
       R"(10.0.0.1 - - [10/Oct/2000:13:55:36 -0700] )"
       R"("GET /\x0D\x0A127.0.0.1 - - [fake] \x1B[2J HTTP/1.0" 400 12 "r\x0A" "\x09\x7F")"},
      {"backslashes and bytes above ASCII stay decodable",
       {"10.0.0.1", kStamp, kHighAndBackslash, 200, 5, kNul, "\xff"},
       R"(10.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /caf\xC3\xA9\x5Cx22 HTTP/1.0" 200 5 )"
       R"("\x00" "\xFF")"},
      {"a body past 4 GiB",
       {"10.0.0.1", kStamp, "GET /big HTTP/1.1", 206, 5000000000, "", ""},
       R"(10.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /big HTTP/1.1" 206 5000000000 "-" "-")"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessLogLine(c.entry), c.line) << c.what;
}

/// `count` line feeds as a log line writes them.
std::string RepeatedEscapedLineFeed(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\\x0A";
  return text;
}

TEST(AccessLogLine, HugeFieldsAreCutAndTheLineStaysOneParsableLine) {
  // The worst a client can send: every byte needs escaping, in all three fields.
  const std::string hostile(100000, '\n');
  const std::string line = AccessLogLine({"10.0.0.1", kStamp, hostile, 400, 12, hostile, hostile});
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  // No quote survives inside a field, so the quotes alone take the line apart.
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each round stores the text between two quotes and steps past the second, so neighbouring
  // quotes would give an empty part.
  for (std::size_t quote; (quote = line.find('"', start)) != std::string::npos; start = quote + 1)
    parts.push_back(line.substr(start, quote - start));
  parts.push_back(line.substr(start));
  // Three quoted fields have six quotes, hence seven parts. A failed ASSERT stops here, before the
  // indexing below could run past the vector.
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(parts[0], "10.0.0.1 - - [10/Oct/2000:13:55:36 -0700] ");
  // The limit counts the client's bytes before escaping, so a field of line feeds may take four
  // times that many characters in the log.
  EXPECT_EQ(parts[1], RepeatedEscapedLineFeed(kMaxAccessLogField));
  EXPECT_EQ(parts[2], " 400 12 ");
  EXPECT_EQ(parts[3], parts[1]);
  EXPECT_EQ(parts[4], " ");
  EXPECT_EQ(parts[5], parts[1]);
  EXPECT_EQ(parts[6], "");
}

}  // namespace
}  // namespace tallowmere
