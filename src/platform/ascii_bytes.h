#pragma once
// The byte-level helpers every layer shares: ASCII case, blanks, decimal and
// hexadecimal digits, and the two-digit hex escapes of links, heads and logs. Plain bytes only:
// never reads the locale, never touches a file, a socket or the clock; only UpperAscii allocates.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowmere {

/// Whether `c` is a blank or a tab, the only padding a header field or an options field carries.
constexpr bool IsBlankOrTab(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr bool IsDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

/// The ASCII upper-case form of one byte; other bytes stay as they are.
constexpr char UpperAsciiByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Whether `a` and `b` are equal when ASCII letters are compared without regard to case.
/// Inline: table lookups call it once per entry, and most entries differ in length already.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAsciiByte(a[i]) != UpperAsciiByte(b[i])) return false;
  }
  return true;
}

/// `text` with the ASCII letters a-z made upper case; other bytes stay as they are, so host
/// names and extensions compare the same whatever the locale.
inline std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAsciiByte(c);
  return upper;
}

/// `text` without the blanks and tabs at either end.
constexpr std::string_view TrimBlanksAndTabs(std::string_view text) noexcept {
  while (!text.empty() && IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrTab(text.back())) text.remove_suffix(1);
  return text;
}

/// The value 0 to 15 of the hexadecimal digit `c` in either case; 0 for any other byte, which
/// is how a malformed percent escape decodes.
constexpr int HexDigitOf(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

/// The sixteen digits in upper case, as every escape writes them, and in lower case, as the
/// entity tags write theirs.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

/// `text` appended to `out` with every byte for which `escaped(byte)` holds written as `lead`
/// and two upper-case hex digits: "%2F" in a link, "\x0A" in a log line.
template <typename Escaped>
void AppendHexEscaped(std::string& out, std::string_view text, std::string_view lead,
                      Escaped escaped) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (escaped(byte)) {
      out.append(lead);
      out.push_back(kUpperHexDigits[byte >> 4]);
      out.push_back(kUpperHexDigits[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace tallowmere
