#pragma once
// The referrer log "logs\refer.log": one line per request referred from another site. Never
// fails a request: a line that cannot be written is dropped, with one warning on stderr.

#include <string_view>

namespace tallowmere {

/// Appends the referrer line for a request to `Domain` (upper-cased host) whose Referer field is
/// `Referer`, if it was referred from another site. A line that cannot be written is dropped
/// with one warning per run.
void LogRefer(std::string_view Domain, std::string_view FileName, std::string_view Referer);

}  // namespace tallowmere
