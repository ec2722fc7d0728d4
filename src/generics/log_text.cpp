/*
 * Printable ASCII goes into a log line as it is, other bytes as \xNN; both functions share one
 * test, so they agree on what changes.
 */
#include "generics/log_text.h"

namespace tallowmere {

namespace {

/// Whether `byte` is written as \xNN in a log line.
constexpr bool Escaped(unsigned char byte) noexcept {
  // The backslash counts too, so a client's own "\x0A" cannot pass for an escaped line feed.
  return byte < 0x20 || byte >= 0x7F || byte == '\\';
}

}  // namespace

bool NeedsLogEscape(std::string_view text) noexcept {
  for (const char c : text) {
    if (Escaped(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned, since a negative char would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (Escaped(byte)) {
      escaped += "\\x";
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0x0F]);
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace tallowmere
