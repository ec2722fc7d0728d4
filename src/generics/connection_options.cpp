/*
 * Reads a comma-separated option list into flags, one element per pass; blanks and tabs round an
 * element are dropped, letter case is ignored, and empty or unknown elements set nothing.
 */
#include "generics/connection_options.h"

#include "generics/request_text.h"

namespace tallowmere {

namespace {
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
}  // namespace

ConnectionOptions ReadConnectionOptions(std::string_view value) noexcept {
  ConnectionOptions options;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view option = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!option.empty() && IsBlankOrTab(option.front())) option.remove_prefix(1);
    while (!option.empty() && IsBlankOrTab(option.back())) option.remove_suffix(1);
    // The flags are independent: "close, keep-alive" sets both, and which one wins is left to the
    // caller.
    if (EqualsIgnoringCase(option, "close")) options.close = true;
    if (EqualsIgnoringCase(option, "keep-alive")) options.keepAlive = true;
  }
  return options;
}

}  // namespace tallowmere
