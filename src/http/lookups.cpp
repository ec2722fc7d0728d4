#include "http/lookups.h"

#include <algorithm>

#include "generics/ascii_bytes.h"

namespace tallowmere {

const std::string& LookupDomain(std::span<const std::string> DomainNames,
                                std::span<const std::string> DomainFolders,
                                std::string_view HTTPDomain) {
  static const std::string kNone;
  const std::size_t count = std::min(DomainNames.size(), DomainFolders.size());
  if (count == 0) return kNone;
  // A name matches when it equals the host upper-cased; the host is folded as it is compared,
  // so a long one is never copied.
  const auto isHost = [HTTPDomain](const std::string& name) {
    if (name.size() != HTTPDomain.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (name[k] != UpperAsciiByte(HTTPDomain[k])) return false;
    }
    return true;
  };

  // The loader always leaves the last entry empty; a table without one still stops at its last
  // entry instead of reading past it.
  std::size_t i = 0;
  while (i + 1 < count && !DomainNames[i].empty() && !isHost(DomainNames[i])) ++i;

  if (DomainFolders[i].empty()) {
    if (i == 0) return kNone;  // nothing before entry 0 to stand for it
    --i;
  }
  return DomainFolders[i];
}

}  // namespace tallowmere
