#pragma once
// The line the referrer log gets for one request, if any. Pure text: never writes the log,
// never reads the clock (the caller gives the moment).

#include <optional>
#include <string>
#include <string_view>


namespace tallowmere {

/// The referrer log line (without its CR LF) for a request to `Domain` (upper-cased host) with
/// the Host value `host`, whose local path reads `local` (the site folder and the path below it)
/// and whose Referer field is `Referer`, at the local `date` ("MM-DD-YYYY") and `time`
/// ("HH:MM:SS"); nothing when it names no other site. An "http://" or "https://" scheme (in any
/// case) is dropped; any other referrer loses its first seven characters. The line is escaped as
/// every log line is, except the backslashes that separate the host, the site folder and the
/// path, which are written as they always were ("a.test\sitea\hello.txt").
std::optional<std::string> ReferrerLogLine(std::string_view Domain, std::string_view host,
                                           std::string_view local, std::string_view Referer,
                                           std::string_view date, std::string_view time);

}  // namespace tallowmere
