/*
 * Runs the functions that read raw HTTP request text over tables of literal inputs, with no server
 * or files involved. The two header readers are tied together: the table fixes what HeaderValue
 * returns, and the one-pass HeaderValues is then held to HeaderValue. The path is tested in two
 * forms, raw as sent and decoded into a local path, and the hex digit rule tested on its own
 * explains the odd escapes among the decoded rows.
 */
#include "http/request_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/reference_forms.h"

namespace tallowmere {
namespace {

using namespace std::string_literals;

struct HeaderCase {
  const char* what;
  std::string request;
  std::string name;
  std::string expected;
};

TEST(HeaderValueTest, FindsTrimsAndRefuses) {
  // A name counts only right after a CR LF and right before its colon. In "X-Host: evil" the text
  // "Host" follows a "-" and finds nothing, and the request line has no CR LF before it. A value
  // ends with its line, so an empty one never runs on into the next header.
  const HeaderCase cases[] = {
      {"usual form", "GET / HTTP/1.0\r\nHost: example.org\r\n\r\n", "HOST", "example.org"},
      {"name in any case", "GET / HTTP/1.0\r\nhost: a.b\r\n\r\n", "HOST", "a.b"},
      {"asked in lower case", "GET / HTTP/1.0\r\nHOST: a.b\r\n\r\n", "host", "a.b"},
      {"no blank after colon", "GET / HTTP/1.0\r\nHost:abc\r\n\r\n", "HOST", "abc"},
      {"several blanks and tabs", "GET / HTTP/1.0\r\nHost: \t abc\r\n\r\n", "HOST", "abc"},
      {"trailing blanks dropped", "GET / HTTP/1.0\r\nHost: abc \t \r\n\r\n", "HOST", "abc"},
      {"inner blanks kept", "GET / HTTP/1.0\r\nReferer: a b  c\r\n\r\n", "REFERER", "a b  c"},
      {"one character", "GET / HTTP/1.0\r\nHost: x\r\nRange: bytes=1-\r\n\r\n", "HOST", "x"},
      {"empty value stays on its line", "GET / HTTP/1.0\r\nHost:\r\nRange: r\r\n\r\n", "HOST", ""},
      {"blank-only value", "GET / HTTP/1.0\r\nHost:   \r\nRange: r\r\n\r\n", "HOST", ""},
      {"first occurrence wins", "GET / HTTP/1.0\r\nHost: one\r\nHost: two\r\n\r\n", "HOST", "one"},
      {"later header found", "GET / HTTP/1.0\r\nA: 1\r\nRange: bytes=5-\r\n\r\n", "RANGE",
       "bytes=5-"},
      {"absent", "GET / HTTP/1.0\r\nAccept: */*\r\n\r\n", "HOST", ""},
      {"suffix of another name", "GET / HTTP/1.0\r\nX-Host: evil\r\n\r\n", "HOST", ""},
      {"suffix before the real one", "GET / HTTP/1.0\r\nX-Host: evil\r\nHost: good\r\n\r\n",
       "HOST", "good"},
      {"prefix of another name", "GET / HTTP/1.0\r\nHostname: no\r\n\r\n", "HOST", ""},
      {"blank before colon", "GET / HTTP/1.0\r\nHost : no\r\n\r\n", "HOST", ""},
      {"request line never matches", "Host: no\r\nAccept: x\r\n\r\n", "HOST", ""},
      {"no line end after value", "GET / HTTP/1.0\r\nHost: tail  ", "HOST", "tail"},
      {"lone LF ends the value", "GET / HTTP/1.0\r\nHost: a\nInjected: b\r\n\r\n", "HOST", "a"},
      {"name after a lone LF is no line start", "GET / HTTP/1.0\nHost: a\r\n\r\n", "HOST", ""},
      {"empty text", "", "HOST", ""},
  };
  // The one-pass reading of several names gives each what HeaderValue gives it alone, whatever
  // the other names find on the same lines.
  constexpr HeaderNameSet names = {"HOST", "RANGE", "REFERER", "ACCEPT", "X-HOST", "hostname"};
  for (const auto& c : cases) {
    EXPECT_EQ(HeaderValue(c.request, c.name), c.expected) << c.what;
    // The stale text shows whether HeaderValues also writes the targets of names it does not find:
    // they must become "", as HeaderValue returns, and not keep an old value.
    std::string_view values[6] = {"stale", "stale", "stale", "stale", "stale", "stale"};
    std::string_view* const targets[] = {&values[0], &values[1], &values[2],
                                         &values[3], &values[4], &values[5]};
    HeaderValues(c.request, names, targets);
    for (std::size_t i = 0; i < names.Size(); ++i) {
      EXPECT_EQ(values[i], HeaderValue(c.request, names[i])) << c.what << ", " << names[i];
    }
  }
}

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(RequestPathTest, TakesTheRawTargetOfTheRequestLine) {
  // The path runs from the first "/" of the request line to a "?", a blank or the line end, with
  // escapes left as sent.
  const TextCase cases[] = {
      {"GET /a/b?x=1 HTTP/1.0\r\n\r\n", "/a/b"},
      {"GET /docs/ HTTP/1.0\r\nHost: h\r\n\r\n", "/docs/"},
      {"GET /my%20docs/ HTTP/1.0\r\n\r\n", "/my%20docs/"},
      {"GET / HTTP/1.0\r\n\r\n", "/"},
      {"GET /x+y HTTP/1.0\r\n\r\n", "/x+y"},
      // The first "/" is the one of the version; the path stops at the line end.
      {"GET x HTTP/1.0\r\nHost: h/i\r\n\r\n", "/1.0"},
      // A request line without any "/" takes nothing from the headers.
      {"GET x\r\nHost: h/i\r\n\r\n", ""},
      {"GET /nover\r\nHost: h\r\n\r\n", "/nover"},
      {"GET /a", "/a"},
      {"no slash at all", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestPath(c.input), c.expected) << c.input;
  }
}

TEST(RequestToLocalPathTest, DecodesAndConfines) {
  // A "/" as sent becomes "\", and a missing leading "\" is added, but a "/" decoded from "%2F"
  // stays "/". Runs of dots shrink to one after decoding, so "/%2e%2E/x" gives "\.\x". A digit
  // that is not hex or is missing counts 0: "%4" at the end is 4 * 16 + 0 = 64, the "@". Expected
  // texts with a zero byte need the s suffix, since a plain literal would be cut there.
  const TextCase cases[] = {
      {"GET /a/b?x=1 HTTP/1.0\r\n\r\n", "\\a\\b"},
      {"GET /docs/ HTTP/1.0\r\n\r\n", "\\docs\\"},
      {"GET / HTTP/1.0\r\n\r\n", "\\"},
      {"GET /a+b HTTP/1.0\r\n\r\n", "\\a+b"},
      {"GET /a..b HTTP/1.0\r\n\r\n", "\\a.b"},
      {"GET /../x HTTP/1.0\r\n\r\n", "\\.\\x"},
      {"GET /..../x HTTP/1.0\r\n\r\n", "\\.\\x"},
      {"GET /%41%62 HTTP/1.0\r\n\r\n", "\\Ab"},
      {"GET /%2e%2E/x HTTP/1.0\r\n\r\n", "\\.\\x"},
      {"GET /.%2e/x HTTP/1.0\r\n\r\n", "\\.\\x"},
      {"GET /%2e./x HTTP/1.0\r\n\r\n", "\\.\\x"},
      {"GET /a%2Fb HTTP/1.0\r\n\r\n", "\\a/b"},
      {"GET /a%5Cb HTTP/1.0\r\n\r\n", "\\a\\b"},
      {"GET /a%20b HTTP/1.0\r\n\r\n", "\\a b"},
      {"GET /a%3Fb?q HTTP/1.0\r\n\r\n", "\\a?b"},
      {"GET /%zz HTTP/1.0\r\n\r\n", "\\\0"s},
      {"GET /a%00b HTTP/1.0\r\n\r\n", "\\a\0b"s},
      {"GET /%ff HTTP/1.0\r\n\r\n", "\\\xff"},
      {"GET x HTTP/1.0\r\n\r\n", "\\x"},
      {"GET \\x\\y HTTP/1.0\r\n\r\n", "\\x\\y"},
      {"GET /long-plain-name.with.dots/and-more HTTP/1.0\r\n\r\n",
       "\\long-plain-name.with.dots\\and-more"},
      {"GET %2e%2e%2f%2e%2e HTTP/1.0\r\n\r\n", "\\./."},
      {"GET ?q HTTP/1.0\r\n\r\n", ""},
      // Escape digits beyond the end count 0; the last character is never examined.
      {"GET /a%4", "\\a@"},
      {"GET /%x", "\\\0"s},
      {"GET /ab", "\\a"},
      {"GET ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string local = RequestToLocalPath(c.input);
    EXPECT_EQ(local, c.expected) << c.input;
    // These checks hold whatever the row expects: no ".." survives, and a result is either empty
    // or starts with "\".
    EXPECT_EQ(local.find(".."), std::string::npos) << c.input;
    if (!local.empty()) {
      EXPECT_EQ(local.front(), '\\') << c.input;
    }
  }
}

// The second argument is where the target starts: 5 skips "HEAD ". With two blanks, position 5
// holds the second one, which ends the path before it has begun.
TEST(RequestToLocalPathTest, AHeadRequestIsReadFromTheCharacterAfterItsBlank) {
  EXPECT_EQ(RequestToLocalPath("HEAD /a/b?x HTTP/1.0\r\n\r\n", 5), "\\a\\b");
  EXPECT_EQ(RequestToLocalPath("HEAD /%2e%2e/x HTTP/1.0\r\n\r\n", 5), "\\.\\x");
  EXPECT_EQ(RequestToLocalPath("HEAD  /x HTTP/1.0\r\n\r\n", 5), "");
}

// Empty text and anything but a hex digit give 0, so a caller cannot tell "g" from "0". "/", ":"
// and "@" sit right beside the digit and letter ranges in ASCII and catch a bound that is off by
// one.
TEST(HexDigitValueTest, ReadsOnlyTheFirstCharacter) {
  const struct {
    std::string text;
    int expected;
  } cases[] = {{"0", 0}, {"9", 9}, {"A", 10}, {"a", 10}, {"F", 15}, {"f", 15}, {"c7", 12},
               {"g", 0}, {"G", 0}, {" ", 0},  {"", 0},   {"/", 0},  {":", 0},  {"@", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Without a dot the whole text comes back, and a dot in a folder name counts too, so a caller must
// expect results such as "site\README".
TEST(FileExtensionTest, TextAfterTheLastDot) {
  const TextCase cases[] = {
      {"site\\index.html", "html"},
      {"site\\archive.tar.gz", "gz"},
      {"site\\file.", ""},
      {"site\\README", "site\\README"},
      {"my.site\\README", "site\\README"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExtension(c.input), c.expected) << c.input;
  }
}

TEST(MinOfTest, SmallerOfTwoIncludingLargeCounts) {
  EXPECT_EQ(MinOf(512, 100), 100);
  EXPECT_EQ(MinOf(512, 512), 512);
  // The low 32 bits of 5 << 32 are zero, so narrowing it to int before comparing would give 0
  // instead of 65536.
  EXPECT_EQ(MinOf(65536, int64_t{5} << 32), 65536);
  EXPECT_EQ(MinOf(int64_t{5} << 32, 65536), 65536);
  EXPECT_EQ(MinOf(-1, 3), -1);
}

TEST(RequestHeadEndTest, FindsTheFirstEmptyLineWhateverEndsTheLines) {
  const struct {
    const char* what;
    std::string text;
    // Where the search resumes; it must still look back before this point. From 17 only the last
    // LF lies ahead, yet the end found is 18.
    std::size_t from;
    // The offset just past the LF of the empty line: 16 + 9 + 2 = 27 in the first row.
    std::size_t end;
  } cases[] = {
      {"CR LF lines", "GET / HTTP/1.0\r\nHost: a\r\n\r\n", 0, 27},
      {"what follows is not looked at", "GET / HTTP/1.0\r\n\r\nbody\r\n\r\n", 0, 18},
      {"LF lines", "GET / HTTP/1.0\nHost: a\n\n", 0, 24},
      {"CR LF, then LF", "GET / HTTP/1.0\r\n\n", 0, 17},
      {"LF, then CR LF", "GET / HTTP/1.0\n\r\n", 0, 17},
      {"not ended", "GET / HTTP/1.0\r\nHost: a\r\n", 0, std::string::npos},
      {"a CR alone ends no line", "GET / HTTP/1.0\r\r\r\r", 0, std::string::npos},
      {"resumed in the middle of an end", "GET / HTTP/1.0\r\n\r\n", 17, 18},
      {"resumed past the end's LF", "GET / HTTP/1.0\n\n", 16, 16},
      {"the bare empty line", "\r\n\r\n", 0, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestHeadEnd(c.text, c.from), c.end) << c.what;
  }
}

TEST(RequestHeadEndTest, BareLineFeedsAreFoundAndMadeCrLf) {
  EXPECT_FALSE(HasBareLineFeed("GET / HTTP/1.0\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(HasBareLineFeed("GET / HTTP/1.0\nHost: a\r\n\r\n"));
  EXPECT_TRUE(HasBareLineFeed("\n"));
  // Only an LF without a CR before it gains one; the CR LF after "a" is not doubled.
  EXPECT_EQ(WithCrLfLineEnds("GET / HTTP/1.0\nHost: a\r\n\n"), "GET / HTTP/1.0\r\nHost: a\r\n\r\n");
}

}  // namespace
}  // namespace tallowmere
