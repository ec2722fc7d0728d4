/*
 * Checks the strict reading of request heads, where a line that two readers could split or measure
 * differently makes the whole head unsound. The checker and the parsed request are run over the
 * same table and must agree. The single-pass reader is then held against the general lookup: it
 * may decline a head, but whatever it accepts must give the same values.
 */
#include "http/field_syntax.h"

#include <gtest/gtest.h>

#include <string>

#include "http/request_head.h"

namespace tallowmere {
namespace {

using namespace std::string_literals;

// Repeated lengths pass as long as they are all equal, in one list or over several lines. The
// overlong one, 9999999999999999999, is above INT64_MAX, 9223372036854775807, and is refused
// rather than wrapped or clamped.
TEST(FieldLinesSoundTest, RefusesEveryFieldThatCouldBeReadTwoWays) {
  const struct {
    const char* what;
    // A std::string with the s suffix on its literals keeps the bytes after an embedded NUL; a
    // plain char pointer would end the row there.
    std::string fields;
    bool sound;
  } cases[] = {
      {"no fields", "", true},
      {"usual fields", "Host: a\r\nAccept: */*\r\n", true},
      {"an empty value", "X-Empty:\r\n", true},
      {"a length", "Content-Length: 5\r\n", true},
      {"the same length twice", "Content-Length: 5\r\nContent-Length: 5\r\n", true},
      {"a list of equal lengths", "Content-Length: 5, 5\r\n", true},
      {"a length in any case", "content-length:5\r\n", true},
      {"a transfer coding", "Transfer-Encoding: chunked\r\n", true},
      {"token characters in a name", "X-A!#$%&'*+.^_`|~1: v\r\n", true},
      {"a blank before the colon", "Content-Length : 5\r\n", false},
      {"a tab before the colon", "Host\t: a\r\n", false},
      {"two different lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", false},
      {"a list of different lengths", "Content-Length: 5, 6\r\n", false},
      {"an empty list element", "Content-Length: 5,\r\n", false},
      {"a length that is no number", "Content-Length: five\r\n", false},
      {"a signed length", "Content-Length: +5\r\n", false},
      {"an empty length", "Content-Length:\r\n", false},
      {"a length too long to hold", "Content-Length: 9999999999999999999\r\n", false},
      {"a folded line", "X-Note: one\r\n two\r\n", false},
      {"a folded line with a tab", "X-Note: one\r\n\ttwo\r\n", false},
      {"a NUL in a name", "Cont\0ent-Length: 5\r\n"s, false},
      {"a NUL in a value", "Referer: a\0b\r\n"s, false},
      {"a bare CR in a value", "Referer: a\rb\r\n", false},
      {"a line without a colon", "Content-Length 5\r\n", false},
      {"an empty name", ": v\r\n", false},
      {"a control byte in a name", "X\x01Y: v\r\n", false},
      {"an empty transfer coding", "Transfer-Encoding: \r\n", false},
  };
  for (const auto& c : cases) {
    const std::string head = "GET / HTTP/1.1\r\n" + c.fields + "\r\n";
    EXPECT_EQ(FieldLinesSound(head), c.sound) << c.what;
    // The request value judges a whole head in its own one pass, and must come to the same.
    EXPECT_EQ(RequestHead(head).fieldsSound, c.sound) << c.what << ", read as a request";
  }
  // The request line itself is not a field line, and nothing after the empty line is read.
  EXPECT_TRUE(FieldLinesSound("GET /a b c HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(FieldLinesSound("GET / HTTP/1.1\r\nHost: a\r\n\r\nnot : a field"));
}

// Declining is not the same as unsound: bytes after the empty line are fine for FieldLinesSound
// above, yet the single pass does not take them.
TEST(ReadSoundHeadTest, ReadsTheValuesTheGeneralPassReadsOrDeclines) {
  constexpr HeaderNameSet kNames = {"HOST", "RANGE", "CONTENT-LENGTH"};
  const struct {
    const char* what;
    std::string text;
    bool read;  // whether the one pass takes it
  } cases[] = {
      {"a usual head", "GET / HTTP/1.1\r\nHost:  a.test \r\nRange: bytes=1-\r\n\r\n", true},
      {"the first of two wins", "GET / HTTP/1.1\r\nhost: a\r\nHOST: b\r\n\r\n", true},
      {"a longer name that starts alike", "GET / HTTP/1.1\r\nHosts: x\r\nHost: a\r\n\r\n", true},
      {"no fields", "GET / HTTP/1.0\r\n\r\n", true},
      {"bytes after the head", "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /", false},
      {"no empty line", "GET / HTTP/1.1\r\nHost: a\r\n", false},
      {"a bare CR on the request line", "GET /\rx HTTP/1.1\r\nHost: a\r\n\r\n", false},
      {"an unsound line", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    std::string_view values[3];
    // Target i receives the value of name i, so this order must follow kNames.
    std::string_view* const targets[] = {&values[0], &values[1], &values[2]};
    ASSERT_EQ(ReadSoundHead(c.text, kNames, targets), c.read) << c.what;
    // After a refusal the values carry no promise, so they are not looked at.
    if (!c.read) continue;
    for (std::size_t i = 0; i < kNames.Size(); ++i) {
      // Names missing from the head are compared as well, so both readers must also agree on what
      // absence looks like.
      EXPECT_EQ(values[i], HeaderValue(c.text, kNames[i])) << c.what << ", " << kNames[i];
    }
  }
}

}  // namespace
}  // namespace tallowmere
