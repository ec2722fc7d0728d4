#include "http/field_syntax.h"

#include <cstdint>
#include <cstring>

#include "http/ascii_bytes.h"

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

bool FieldLinesSound(std::string_view head) noexcept {
  // A NUL anywhere is refused at once: no name or value may carry one.
  if (std::memchr(head.data(), '\0', head.size()) != nullptr) return false;
  int64_t length = -1;
  // The request line is skipped; each field line then runs to its CR LF, up to the empty line.
  std::size_t at = head.find("\r\n");
  if (at == std::string_view::npos) return true;
  at += 2;
  while (at < head.size()) {
    const void* lf = std::memchr(head.data() + at, '\n', head.size() - at);
    const std::size_t end = lf == nullptr ? head.size()
                                          : static_cast<std::size_t>(static_cast<const char*>(lf) -
                                                                     head.data());
    // The line without its CR LF; a line that does not end in CR LF is the text's last bytes.
    std::string_view line = head.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (line.empty()) break;  // the empty line that ends the head
    if (IsBlankOrTab(line.front())) return false;
    if (std::memchr(line.data(), '\r', line.size()) != nullptr) return false;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!kToken.byByte[static_cast<unsigned char>(c)]) return false;
    }
    const std::string_view value = TrimBlanksAndTabs(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Length")) {
      const int64_t declared = DeclaredLength(value);
      if (declared < 0 || (length >= 0 && declared != length)) return false;
      length = declared;
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      if (value.empty()) return false;
    }
  }
  return true;
}

}  // namespace tallowmere
