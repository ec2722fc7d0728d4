#include "http/lookups.h"

#include <algorithm>

#include "generics/request_text.h"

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

std::string LookupMimeType(std::span<const std::string> MimeExtensions,
                           std::span<const std::string> MimeTypes, std::string_view Extension) {
  static constexpr std::string_view kNoType = "application/octet-stream";
  const std::size_t count = std::min(MimeExtensions.size(), MimeTypes.size());
  if (count == 0) return std::string(kNoType);

  std::size_t i = 0;
  while (i + 1 < count && !MimeTypes[i].empty() &&
         !EqualsIgnoringCase(MimeExtensions[i], Extension)) {
    ++i;
  }

  if (MimeTypes[i].empty()) {
    if (i == 0) return std::string(kNoType);  // an empty table has no default of its own
    --i;
  }
  return MimeTypes[i];
}

}  // namespace tallowmere
