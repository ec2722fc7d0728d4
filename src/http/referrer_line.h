#pragma once
// The line the referrer log gets for one request, if any. Pure text: never writes the log,
// never reads the clock (the caller gives the moment).

#include <optional>
#include <string>
#include <string_view>

#include "platform/local_clock.h"

namespace tallowmere {

/// The referrer log line (without its CR LF) for a request to `Domain` (upper-cased host) whose
/// local path reads `FileName` and whose Referer field is `Referer`, or nothing when it names no
/// other site. An "http://" or "https://" scheme (in any case) is dropped; any other referrer
/// loses its first seven characters. The line is escaped as every log line is.
std::optional<std::string> ReferrerLogLine(std::string_view Domain, std::string_view FileName,
                                           std::string_view Referer, const LocalDateTime& now);

}  // namespace tallowmere
