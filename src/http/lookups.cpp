#include "http/lookups.h"

#include <algorithm>

#include "generics/request_text.h"

namespace tallowmere {

std::string LookupDomain(std::span<const std::string> DomainNames,
                         std::span<const std::string> DomainFolders, std::string_view HTTPDomain) {
  const std::size_t count = std::min(DomainNames.size(), DomainFolders.size());
  if (count == 0) return {};
  const std::string host = UpperAscii(HTTPDomain);

  // The loader always leaves the last entry empty; a table without one still stops at its last
  // entry instead of reading past it.
  std::size_t i = 0;
  while (i + 1 < count && !DomainNames[i].empty() && DomainNames[i] != host) ++i;

  if (DomainFolders[i].empty()) {
    if (i == 0) return {};  // nothing before entry 0 to stand for it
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
