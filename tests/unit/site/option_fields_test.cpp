/*
 * Checks how OptionFields splits the text of an options file into fields, read one after another
 * as text or as numbers. A reader only moves forward, so each expectation depends on the reads
 * before it. Callers ask AtEnd before a read, because a read past the end gives an empty field or
 * zero instead of an error. The split cases run through a helper that collects every field; the
 * others drive a reader directly.
 */
#include "site/option_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/leading_number.h"

namespace tallowmere {
namespace {

/// Every field of `text` in order, reading as the loaders do: test for the end before each read.
std::vector<std::string> AllFields(std::string_view text) {
  OptionFields fields(text);
  std::vector<std::string> read;
  // Each read consumes at least one character, so the text's length bounds the loop.
  for (std::size_t guard = 0; !fields.AtEnd() && guard <= text.size(); ++guard) {
    read.push_back(fields.ReadText());
  }
  // A reader that stops advancing leaves the loop through the guard and fails here instead of
  // hanging the test.
  EXPECT_TRUE(fields.AtEnd()) << "reader did not reach the end of: " << text;
  return read;
}

using Fields = std::vector<std::string>;

TEST(OptionFieldsTest, SplitsFieldsAsTheLoadersSeeThem) {
  // A final line end closes its field and adds none, so "1\n0\n1\n" gives three. Blanks after it
  // do count as one more, empty field: "a\r\n  " gives "a" and "".
  const struct {
    const char* what;
    std::string text;
    Fields expected;
  } cases[] = {
      {"commas on one line", "1,0,1", {"1", "0", "1"}},
      {"CR LF line ends", "1\r\n0\r\n1\r\n", {"1", "0", "1"}},
      {"LF line ends", "1\n0\n1\n", {"1", "0", "1"}},
      {"CR line ends", "1\r0\r1\r", {"1", "0", "1"}},
      {"no final line end", "a\r\nb", {"a", "b"}},
      {"mime record on one line", "htm,text/html\r\n", {"htm", "text/html"}},
      {"mime record over two lines", "htm\r\ntext/html\r\n", {"htm", "text/html"}},
      {"quoted with commas and blanks", "\" /do reload, now \",next\r\n",
       {" /do reload, now ", "next"}},
      {"quoted may span a line end", "\"a\r\nb\",c", {"a\r\nb", "c"}},
      {"text after closing quote skipped", "\"ab\"  cd,e\r\n", {"ab", "e"}},
      {"unclosed quote runs to the end", "x,\"abc", {"x", "abc"}},
      {"blanks before a field skipped", "  a,\t b\r\n", {"a", "b"}},
      {"trailing blanks of unquoted dropped", "a \t,b  \r\n", {"a", "b"}},
      {"inner blanks kept", "index page.html\r\n", {"index page.html"}},
      {"empty line", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"two commas", "a,,b", {"a", "", "b"}},
      {"blank-only line", "a\r\n   \r\nb", {"a", "", "b"}},
      {"empty quoted field", "\"\",b", {"", "b"}},
      {"several names on a line", "index.html,index.htm\r\ndefault.htm\r\n",
       {"index.html", "index.htm", "default.htm"}},
      {"number stays text", "007\r\n", {"007"}},
      {"blanks after the last line end", "a\r\n  ", {"a", ""}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllFields(c.text), c.expected) << c.what;
  }
}

TEST(OptionFieldsTest, NumbersAreLeadingNumbersOfTheField) {
  // Quoted numbers read like bare ones, "abc" gives 0 and "-2x" gives -2, the number it starts
  // with.
  OptionFields fields("80.5,81.5\r\n\"81.5\" , 1e3,abc,-2x, 7 \r\n");
  const double expected[] = {80.5, 81.5, 81.5, 1000.0, 0.0, -2.0, 7.0};
  for (const double value : expected) {
    // Without this check a text that ran out early would read as 0.0, just what "abc" gives.
    ASSERT_FALSE(fields.AtEnd());
    EXPECT_DOUBLE_EQ(fields.ReadNumber(), value);
  }
  EXPECT_TRUE(fields.AtEnd());

  // Ties go to the even neighbour: 80.5 down to 80, 81.5 up to 82.
  OptionFields ports("80.5\r\n81.5\r\n");
  EXPECT_EQ(RoundHalfEven(ports.ReadNumber()), 80);
  EXPECT_EQ(RoundHalfEven(ports.ReadNumber()), 82);
}

TEST(OptionFieldsTest, ReadingPastTheEndGivesEmptyFields) {
  OptionFields fields("5\r\n");
  EXPECT_DOUBLE_EQ(fields.ReadNumber(), 5.0);
  EXPECT_TRUE(fields.AtEnd());
  EXPECT_EQ(fields.ReadText(), "");
  EXPECT_DOUBLE_EQ(fields.ReadNumber(), 0.0);
  EXPECT_TRUE(fields.AtEnd());

  OptionFields record("htm");  // a record cut after its first field
  EXPECT_EQ(record.ReadText(), "htm");
  EXPECT_TRUE(record.AtEnd());
  EXPECT_EQ(record.ReadText(), "");
}

TEST(OptionFieldsTest, ALimitedLoaderStopsBeforeTheEnd) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "page" + std::to_string(i) + ".html\r\n";

  OptionFields fields(text);
  std::vector<std::string> names;
  while (!fields.AtEnd() && names.size() < 255) names.push_back(fields.ReadText());
  // The caller's count ended the loop, not the reader: page0 to page254 are taken and the reader
  // stands before page255.
  ASSERT_EQ(names.size(), 255u);
  EXPECT_EQ(names.front(), "page0.html");
  EXPECT_EQ(names.back(), "page254.html");
  EXPECT_FALSE(fields.AtEnd());
  EXPECT_EQ(fields.ReadText(), "page255.html");

  // A new reader starts from the first field again and gets all 300, so the limit of 255 belongs
  // to the loop above.
  const std::vector<std::string> all = AllFields(text);
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.back(), "page299.html");
}

}  // namespace
}  // namespace tallowmere
