#include "http/log_text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>

namespace tallowmere {
namespace {

using namespace std::string_literals;

TEST(EscapeForLogTest, WritesControlBytesHighBytesAndBackslashAsHex) {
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
      {"~\x80\xff", "~\\x80\\xFF"},
      {"caf\xc3\xa9", "caf\\xC3\\xA9"},
      {"a\\b", "a\\x5Cb"},
      // The four characters \x0D that a client sends are told apart from a CR it sends.
      {"\\x0D", "\\x5Cx0D"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForLog(c.text), c.expected) << c.text;
    EXPECT_EQ(NeedsLogEscape(c.text), c.text != c.expected) << c.text;
  }
}

/// The bytes an escaped text stands for: the inverse a reader of the log applies.
std::string Decode(const std::string& escaped) {
  std::string bytes;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\') {
      bytes.push_back(static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      bytes.push_back(escaped[i]);
    }
  }
  return bytes;
}

TEST(EscapeForLogTest, OnlyPrintableAsciiSurvivesAndEveryLineDecodesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  all += "\\x41";  // looks like an escape, is four characters
  const std::string escaped = EscapeForLog(all);
  for (const char c : escaped) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << int(byte);
  }
  EXPECT_EQ(Decode(escaped), all);
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

/// The escaping one byte at a time, as the rule reads.
std::string EscapedByteByByte(std::string_view text, char also) {
  std::string out;
  char hex[5];
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '\\' || c == also) {
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TEST(AppendEscapedForLogTest, EveryByteAtEveryPlaceOfAWordIsFoundAndTheRestCopied) {
  // The plain run is found eight bytes at a time: every byte value, at every place of the words
  // around it, and next to bytes that end a word's arithmetic (0xFF, 0x7E, 0x20), must come out
  // as the rule says.
  const std::string plain = "GET /index.html HTTP/1.1 ~ ";
  for (const char also : {'\0', '"'}) {
    for (int b = 0; b < 256; ++b) {
      for (std::size_t at = 0; at < plain.size(); ++at) {
        for (const char neighbour : {'a', '\x7e', ' ', '\xff'}) {
          std::string text = plain;
          text[at] = static_cast<char>(b);
          if (at + 1 < text.size()) text[at + 1] = neighbour;
          std::string out = "pre:";
          AppendEscapedForLog(out, text, also);
          ASSERT_EQ(out, "pre:" + EscapedByteByByte(text, also))
              << "byte " << b << " at " << at << " before " << int(neighbour);
        }
      }
    }
  }
  std::string out;
  AppendEscapedForLog(out, "");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tallowmere
