// The fields an operator adds to every answer: which texts are fields, and what is kept of them.

#include "site/extra_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowmere {
namespace {

using namespace std::string_literals;

// Each text is compared with a whole optional, so a case fixes name and value together, or nullopt
// for a refusal. Names keep their case; blanks and tabs around the value are dropped, those inside
// it stay.
TEST(ExtraHeader, AFieldIsATokenAColonAndAValueOnOneLine) {
  const struct {
    // The s suffix on a literal keeps the bytes after a NUL. Without it the text would end there,
    // and "X-A: 1\0hidden" would arrive as the valid "X-A: 1".
    std::string text;
    std::optional<ExtraHeader> field;
  } cases[] = {
      {"X-Frame-Options: DENY", ExtraHeader{"X-Frame-Options", "DENY"}},
      {"x-lower:value", ExtraHeader{"x-lower", "value"}},
      {"X-Pad: \t padded \t ", ExtraHeader{"X-Pad", "padded"}},
      {"X-Empty:", ExtraHeader{"X-Empty", ""}},
      {"X-Blank:   ", ExtraHeader{"X-Blank", ""}},
      {"X-Colons: a:b:c", ExtraHeader{"X-Colons", "a:b:c"}},
      {"X-Inner:  a \t b  ", ExtraHeader{"X-Inner", "a \t b"}},
      {"!#$%&'*+-.^_`|~09azAZ: v", ExtraHeader{"!#$%&'*+-.^_`|~09azAZ", "v"}},
      {"X-Utf8: caf\xc3\xa9", ExtraHeader{"X-Utf8", "caf\xc3\xa9"}},
      // Not fields.
      {"", std::nullopt},
      {"X-No-Colon", std::nullopt},
      {": value", std::nullopt},
      {"X-Blank-Before :v", std::nullopt},
      {" X-Lead: v", std::nullopt},
      {"X Inner: v", std::nullopt},
      {"X(Paren): v", std::nullopt},
      {"X/Slash: v", std::nullopt},
      {"X\"Quote: v", std::nullopt},
      {"X@At: v", std::nullopt},
      {"X\x7f: v", std::nullopt},
      {"X\xc3\xa9: v", std::nullopt},
      {"X\0Nul: v"s, std::nullopt},
      // A value that could end the head early or carry a field of its own.
      {"X-A: 1\r\nSet-Cookie: a=b", std::nullopt},
      {"X-A: 1\nX-B: 2", std::nullopt},
      {"X-A: 1\r", std::nullopt},
      {"X-A: 1\0hidden"s, std::nullopt},
      {"X-A:\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseExtraHeader(c.text), c.field) << c.text;
  }
}

TEST(ExtraHeader, TokenCharsAreExactlyThoseOfHttp) {
  const std::string tchar =
      "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // All 256 byte values are tried, including those from 128 up, which are negative where char is
  // signed. For 0 the expected answer is false, because find looks only through the string's own
  // characters, not its terminator.
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    EXPECT_EQ(IsTokenChar(byte), tchar.find(byte) != std::string::npos) << c;
  }
}

}  // namespace
}  // namespace tallowmere
