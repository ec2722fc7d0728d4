#include "generics/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

using namespace std::string_literals;

TEST(EscapeControlBytesTest, WritesControlBytesAsHex) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain text: /a/b?c=1", "plain text: /a/b?c=1"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {"\0"s, "\\x00"},
      {"\x1f\x20", "\\x1F "},
      {"\x7f", "\\x7F"},
      {"\x1b[31m", "\\x1B[31m"},
      {"\t", "\\x09"},
      {"~\x80\xff", "~\x80\xff"},  // bytes above 0x7F are not control bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlBytes(c.text), c.expected);
  }
}

TEST(EscapeControlBytesTest, NoByteBelowBlankSurvives) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string escaped = EscapeControlBytes(all);
  for (const char c : escaped) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << int(byte);
  }
  // 33 escaped bytes grow by three characters each.
  EXPECT_EQ(escaped.size(), 256u + 33u * 3u);
}

}  // namespace
}  // namespace tallowmere
