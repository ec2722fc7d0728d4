/*
 * Walks a comma-separated list once, setting a flag for each option it knows.
 */
#include "http/connection_options.h"

#include "platform/ascii_bytes.h"

namespace tallowmere {

ConnectionOptions ReadConnectionOptions(std::string_view value) noexcept {
  ConnectionOptions options;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view option = TrimBlanksAndTabs(value.substr(0, comma));
    // Without the npos case, npos + 1 would wrap to 0 and the last option would be read forever.
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    // Both flags can end up set; PlanConnection then lets close win.
    if (EqualsIgnoringCase(option, "close")) options.close = true;
    if (EqualsIgnoringCase(option, "keep-alive")) options.keepAlive = true;
  }
  return options;
}

}  // namespace tallowmere
