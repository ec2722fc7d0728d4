#include "site/lookups.h"

#include <algorithm>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// `host` without its port: "two.localhost" of "two.localhost:8080", "[::1]" of "[::1]:8080".
/// A host without a port, or whose text after the colon is not all digits (an IPv6 literal out
/// of brackets, say), is given back whole.
std::string_view WithoutPort(std::string_view host) noexcept {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return host;
  for (const char c : host.substr(colon + 1)) {
    if (!IsDecimalDigit(c)) return host;
  }
  const std::string_view name = host.substr(0, colon);
  if (name.starts_with('[')) return name.ends_with(']') ? name : host;
  // Only one colon may stand in a name with a port.
  return name.find(':') == std::string_view::npos ? name : host;
}

}  // namespace

const std::string& LookupDomain(std::span<const std::string> DomainNames,
                                std::span<const std::string> DomainFolders,
                                std::string_view HTTPDomain) {
  static const std::string kNone;
  const std::optional<std::size_t> index = LookupDomainIndex(DomainNames, DomainFolders, HTTPDomain);
  return index ? DomainFolders[*index] : kNone;
}

std::optional<std::size_t> LookupDomainIndex(std::span<const std::string> DomainNames,
                                             std::span<const std::string> DomainFolders,
                                             std::string_view HTTPDomain) {
  const std::size_t count = std::min(DomainNames.size(), DomainFolders.size());
  if (count == 0) return std::nullopt;
  // A name matches when it equals the host upper-cased; the host is folded as it is compared,
  // so a long one is never copied.
  const auto matches = [](const std::string& name, std::string_view host) {
    if (name.size() != host.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (name[k] != UpperAsciiByte(host[k])) return false;
    }
    return true;
  };

  // The loader always leaves the last entry empty; a table without one still stops at its last
  // entry instead of reading past it.
  std::size_t i = 0;
  bool found = false;
  while (i + 1 < count && !DomainNames[i].empty()) {
    if (matches(DomainNames[i], HTTPDomain)) {
      found = true;
      break;
    }
    ++i;
  }

  // No name as written: a record without a port stands for its host on every port, since a
  // browser sends the port whenever it is not the scheme's own. A record written with a port
  // matches that port alone, and had its turn above; the walk ends where it did.
  const std::string_view bare = found ? HTTPDomain : WithoutPort(HTTPDomain);
  if (bare.size() != HTTPDomain.size() && !matches(DomainNames[i], HTTPDomain)) {
    for (std::size_t k = 0; k <= i; ++k) {
      if (!DomainNames[k].empty() && matches(DomainNames[k], bare)) {
        i = k;
        break;
      }
    }
  }

  if (DomainFolders[i].empty()) {
    if (i == 0) return std::nullopt;  // nothing before entry 0 to stand for it
    --i;
  }
  // An entry stands for the one before it once: an empty folder there too gives none.
  if (DomainFolders[i].empty()) return std::nullopt;
  return i;
}

}  // namespace tallowmere
