#include "http/https_location.h"

#include "http/absolute_target.h"
#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// The host of a Host value without its port: a bracketed IPv6 literal up to its bracket, any
/// other name up to its first colon.
std::string_view WithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

void AppendSafe(std::string& out, std::string_view text) {
  AppendHexEscaped(out, text, "%", [](unsigned char byte) { return byte <= 0x20 || byte == 0x7F; });
}

}  // namespace

std::string HttpsLocation(std::string_view host, std::string_view target, int32_t port) {
  std::string location = "https://";
  AppendSafe(location, WithoutPort(host));
  if (port != kDefaultHttpsPort) location.append(":").append(std::to_string(port));
  if (!target.empty() && target.front() == '/') {
    AppendSafe(location, target);
    return location;
  }
  const AbsoluteTarget absolute = SplitAbsoluteTarget(target);
  if (absolute.kind == AbsoluteTarget::Kind::kAbsolute) {
    AppendSafe(location, absolute.origin);
  } else {
    location.append("/");
  }
  return location;
}

}  // namespace tallowmere
