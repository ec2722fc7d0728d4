#include "http/field_syntax.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// The token characters a field name may hold (RFC 9110, tchar), as a table: a name costs one
/// load a byte.
struct TokenTable {
  bool byByte[256] = {};
  constexpr TokenTable() {
    for (int c = 0; c < 256; ++c) {
      byByte[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    for (const char c : std::string_view("!#$%&'*+-.^_`|~")) byByte[static_cast<unsigned char>(c)] = true;
  }
};
constexpr TokenTable kToken;

/// The length a Content-Length value gives: every element of its comma list a run of at most 18
/// decimal digits, all equal; -1 when it is not one.
int64_t DeclaredLength(std::string_view value) noexcept {
  int64_t length = -1;
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view element = TrimBlanksAndTabs(value.substr(0, comma));
    if (element.empty() || element.size() > 18) return -1;
    int64_t number = 0;
    for (const char c : element) {
      if (!IsDecimalDigit(c)) return -1;
      number = number * 10 + (c - '0');
    }
    if (length >= 0 && number != length) return -1;
    length = number;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool IsTokenByte(char c) noexcept { return kToken.byByte[static_cast<unsigned char>(c)]; }

bool FieldLinesSound(std::string_view head) noexcept {
  const std::size_t size = head.size();
  const char* const text = head.data();
  // A NUL anywhere is refused at once: no name or value may carry one.
  if (size == 0) return true;
  if (std::memchr(text, '\0', size) != nullptr) return false;
  int64_t length = -1;
  // The request line is skipped; each field line then runs to its CR LF, up to the empty line.
  std::size_t at = head.find("\r\n");
  if (at == std::string_view::npos) return true;
  at += 2;
  while (at < size) {
    // The empty line that ends the head (a lone CR at the very end reads as one).
    if (text[at] == '\n') break;
    if (text[at] == '\r' && (at + 1 == size || text[at + 1] == '\n')) break;
    // The name runs to its colon: one pass both checks its bytes and finds the colon, so a blank
    // or tab before the name or before the colon fails as a byte a name may not hold.
    std::size_t colon = at;
    while (colon < size && kToken.byByte[static_cast<unsigned char>(text[colon])]) ++colon;
    if (colon == at || colon == size || text[colon] != ':') return false;
    // The value runs to the line's LF; a line that does not end in CR LF is the text's last.
    const std::size_t from = colon + 1;
    const void* lf = std::memchr(text + from, '\n', size - from);
    const std::size_t lineEnd =
        lf == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(lf) - text);
    std::size_t valueEnd = lineEnd;
    if (valueEnd > from && text[valueEnd - 1] == '\r') --valueEnd;
    if (std::memchr(text + from, '\r', valueEnd - from) != nullptr) return false;
    const std::string_view name(text + at, colon - at);
    at = lineEnd + 1;
    // Only the two framing fields are read further; their lengths tell them from the rest.
    if (name.size() == 14 && EqualsIgnoringCase(name, "Content-Length")) {
      const int64_t declared = DeclaredLength(TrimBlanksAndTabs(head.substr(from, valueEnd - from)));
      if (declared < 0 || (length >= 0 && declared != length)) return false;
      length = declared;
    } else if (name.size() == 17 && EqualsIgnoringCase(name, "Transfer-Encoding")) {
      if (TrimBlanksAndTabs(head.substr(from, valueEnd - from)).empty()) return false;
    }
  }
  return true;
}

bool ReadSoundHead(std::string_view head, const HeaderNameSet& names,
                   std::span<std::string_view* const> values) noexcept {
  const std::size_t count = std::min(names.Size(), values.size());
  for (std::size_t i = 0; i < count; ++i) *values[i] = {};
  uint32_t open = count == 0 ? 0 : (uint32_t{1} << count) - 1;
  const std::size_t size = head.size();
  const char* const text = head.data();
  if (size == 0 || std::memchr(text, '\0', size) != nullptr) return false;
  // Every line ends at its first CR, which must be followed by its LF; since no LF stands
  // without a CR, one search per line finds the line's end and proves its value holds no CR.
  const auto lineEnd = [&](std::size_t from) -> std::size_t {
    const void* cr = std::memchr(text + from, '\r', size - from);
    if (cr == nullptr) return std::string_view::npos;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(cr) - text);
    return at + 1 < size && text[at + 1] == '\n' ? at : std::string_view::npos;
  };
  std::size_t at = lineEnd(0);
  if (at == std::string_view::npos) return false;
  at += 2;
  int64_t length = -1;
  for (;;) {
    if (at + 2 == size && text[at] == '\r' && text[at + 1] == '\n') return true;
    if (at >= size) return false;
    std::size_t colon = at;
    while (colon < size && kToken.byByte[static_cast<unsigned char>(text[colon])]) ++colon;
    if (colon == at || colon == size || text[colon] != ':') return false;
    const std::size_t end = lineEnd(colon + 1);
    if (end == std::string_view::npos) return false;
    const std::string_view name(text + at, colon - at);
    const std::string_view value = TrimBlanksAndTabs(head.substr(colon + 1, end - colon - 1));
    for (uint32_t candidates = names.NamesStartingWith(text[at]) & open; candidates != 0;
         candidates &= candidates - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
      if (names[i].size() != name.size() || !EqualsIgnoringCase(name, names[i])) continue;
      *values[i] = value;
      open &= ~(uint32_t{1} << i);
      break;
    }
    if (name.size() == 14 && EqualsIgnoringCase(name, "Content-Length")) {
      const int64_t declared = DeclaredLength(value);
      if (declared < 0 || (length >= 0 && declared != length)) return false;
      length = declared;
    } else if (name.size() == 17 && EqualsIgnoringCase(name, "Transfer-Encoding")) {
      if (value.empty()) return false;
    }
    at = end + 2;
  }
}

}  // namespace tallowmere
