#include "app/serve_banner.h"

#include <algorithm>
#include <string_view>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

bool IsIpv6(std::string_view address) { return address.find(':') != std::string_view::npos; }

/// Whether `address` is one "localhost" names.
bool IsLocalhost(std::string_view address) { return address == "127.0.0.1" || address == "::1"; }

/// Whether the IPv6 literal `address` lies in fe80::/10: its first group, when written out,
/// has its top ten bits 1111111010.
bool IsLinkLocalIpv6(std::string_view address) {
  const std::size_t colon = address.find(':');
  const std::string_view group = address.substr(0, colon);
  if (group.empty() || group.size() > 4) return false;
  unsigned value = 0;
  for (const char c : group) {
    const bool hex = IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    value = value * 16 + static_cast<unsigned>(HexDigitOf(c));
  }
  return (value & 0xFFC0u) == 0xFE80u;
}

/// The URL of a listener on `address`.
std::string UrlOf(std::string_view address, int32_t port, bool https) {
  std::string url = https ? "https://" : "http://";
  if (IsIpv6(address)) {
    // A zone's "%" is itself written %25 inside a URL.
    url += '[';
    for (const char c : address) c == '%' ? url.append("%25") : url.append(1, c);
    url += ']';
  } else {
    url.append(address);
  }
  url += ':';
  url += std::to_string(port);
  url += '/';
  return url;
}

}  // namespace

std::vector<std::string> ServeUrls(std::span<const std::string> bound, int32_t port,
                                   std::span<const std::string> interfaces, bool https) {
  const auto listens = [&](std::string_view address) {
    return std::find(bound.begin(), bound.end(), address) != bound.end();
  };
  const bool everyIpv6 = listens("::");
  const bool everyIpv4 = bound.empty() || listens("0.0.0.0") || everyIpv6;

  // What can be reached, in the order to show it: the interfaces a wildcard stands for, then
  // the addresses listened on by name.
  std::vector<std::string_view> reachable;
  for (const std::string& address : interfaces) {
    const bool wanted = IsIpv6(address) ? everyIpv6 && !IsLinkLocalIpv6(address) : everyIpv4;
    if (wanted) reachable.push_back(address);
  }
  for (const std::string& address : bound) {
    if (address != "::" && address != "0.0.0.0") reachable.push_back(address);
  }

  std::vector<std::string> urls;
  const bool localhost = everyIpv4 || std::any_of(reachable.begin(), reachable.end(), IsLocalhost);
  if (localhost) urls.push_back(UrlOf("localhost", port, https));
  for (const std::string_view address : reachable) {
    if (IsLocalhost(address)) continue;
    std::string url = UrlOf(address, port, https);
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace tallowmere
