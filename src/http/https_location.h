#pragma once
// Where a plain-HTTP request is sent when the site wants HTTPS: the same host and target with
// "https://" in front and the HTTPS port when it is not the default. Pure: looks at the request's
// text alone.

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

/// The HTTPS port browsers assume when a URL names none.
inline constexpr int32_t kDefaultHttpsPort = 443;

/// The location for a request with the Host value `host` (which may carry a port, dropped here)
/// and the target `target` as sent, on an HTTPS listener at `port`: "https://HOST[:PORT]TARGET".
/// A target in absolute form keeps its path and query alone; one that is neither ("*") asks for
/// the root. Control bytes, blanks and DEL are written %XX, so nothing the client sent can bend
/// the head line it goes into.
std::string HttpsLocation(std::string_view host, std::string_view target, int32_t port);

}  // namespace tallowmere
