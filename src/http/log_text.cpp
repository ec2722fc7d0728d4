#include "http/log_text.h"

#include <cstdint>
#include <cstring>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// Whether `byte` is written as \xNN in a log line.
constexpr bool Escaped(unsigned char byte) noexcept {
  return byte < 0x20 || byte >= 0x7F || byte == '\\';
}

/// Escaped() for every byte, looked up: a line's client text is walked byte by byte.
struct EscapedBytes {
  bool byByte[256] = {};
  constexpr EscapedBytes() {
    for (int b = 0; b < 256; ++b) byByte[b] = Escaped(static_cast<unsigned char>(b));
  }
  bool operator()(char c) const noexcept { return byByte[static_cast<unsigned char>(c)]; }
};
constexpr EscapedBytes kEscaped;

/// Every byte of a word set to `byte`.
constexpr uint64_t Broadcast(unsigned char byte) noexcept { return 0x0101010101010101ull * byte; }

/// Whether one of the eight bytes of `word` may need escaping (or is `also`): a byte below 0x20,
/// from 0x7F up, a backslash, or `also`. It may say yes for a word that needs nothing (a carry
/// from a byte of 0xFF), never no for one that does, so a yes is checked byte by byte.
bool WordMayNeedEscape(uint64_t word, uint64_t also) noexcept {
  constexpr uint64_t kHigh = Broadcast(0x80);
  constexpr uint64_t kOnes = Broadcast(0x01);
  const auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const uint64_t below = (word - Broadcast(0x20)) & ~word & kHigh;
  const uint64_t high = (word | (word + kOnes)) & kHigh;
  return (below | high | zeroByte(word ^ Broadcast('\\')) | zeroByte(word ^ also)) != 0;
}

}  // namespace

bool NeedsLogEscape(std::string_view text) noexcept {
  for (const char c : text) {
    if (Escaped(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeForLog(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendEscapedForLog(escaped, text);
  return escaped;
}

void AppendEscapedForLog(std::string& out, std::string_view text, char alsoEscaped) {
  // Most text needs no escape: the run before the first byte that does goes in with one copy,
  // found eight bytes at a time.
  std::size_t plain = 0;
  const uint64_t also = Broadcast(static_cast<unsigned char>(alsoEscaped));
  for (uint64_t word; plain + 8 <= text.size(); plain += 8) {
    std::memcpy(&word, text.data() + plain, 8);
    if (WordMayNeedEscape(word, also)) break;
  }
  while (plain < text.size() && !kEscaped(text[plain]) && text[plain] != alsoEscaped) ++plain;
  out.append(text.data(), plain);
  AppendHexEscaped(out, text.substr(plain), "\\x", [alsoEscaped](unsigned char byte) {
    return kEscaped(static_cast<char>(byte)) || static_cast<char>(byte) == alsoEscaped;
  });
}

void AppendEscapedKeepingBackslashes(std::string& out, std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t slash = text.find('\\', start);
    AppendEscapedForLog(out, text.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out.push_back('\\');
    start = slash + 1;
  }
}

}  // namespace tallowmere
