#pragma once
// The line the referrer log gets for one request, if any.

#include <optional>
#include <string>
#include <string_view>

#include "platform/local_clock.h"

namespace tallowmere {

/// The referrer log line (without its CR LF) for a request to `Domain` (upper-cased host) whose
/// local path reads `FileName`, or nothing when the REFERER header of `HTTPRequest` names no
/// other site. Client text in the line has its control bytes escaped.
std::optional<std::string> ReferrerLogLine(std::string_view Domain, std::string_view FileName,
                                           std::string_view HTTPRequest, const LocalDateTime& now);

}  // namespace tallowmere
