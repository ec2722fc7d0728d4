#include "site/extra_header.h"

#include <cstring>

#include "platform/ascii_bytes.h"

namespace tallowmere {

bool IsTokenChar(char c) noexcept {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDecimalDigit(c)) return true;
  // The symbols a token may hold; `c` is not NUL here, which strchr would find at the end.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::optional<ExtraHeader> ParseExtraHeader(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  for (const char c : name) {
    if (!IsTokenChar(c)) return std::nullopt;  // a blank before the colon included
  }
  const std::string_view value = TrimBlanksAndTabs(text.substr(colon + 1));
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  return ExtraHeader{std::string(name), std::string(value)};
}

}  // namespace tallowmere
