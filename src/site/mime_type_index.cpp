#include "site/mime_type_index.h"

#include <algorithm>

#include "platform/ascii_bytes.h"

namespace tallowmere {

void MimeTypeIndex::Build(std::span<const std::string> MimeExtensions,
                          std::span<const std::string> MimeTypes) {
  types_.clear();
  fallback_ = "application/octet-stream";
  const std::size_t count = std::min(MimeExtensions.size(), MimeTypes.size());
  if (count == 0) return;
  // The scan stops at the first empty type or at the last entry. Only entries before that point
  // can match; every other extension gets what the scan gives where it stops.
  std::size_t stop = 0;
  while (stop + 1 < count && !MimeTypes[stop].empty()) ++stop;
  for (std::size_t i = 0; i < stop; ++i) {
    types_.try_emplace(UpperAscii(MimeExtensions[i]), MimeTypes[i]);
  }
  if (!MimeTypes[stop].empty()) {
    fallback_ = MimeTypes[stop];
  } else if (stop > 0) {
    fallback_ = MimeTypes[stop - 1];
  }
}

const std::string& MimeTypeIndex::Find(std::string_view Extension) const {
  if (types_.empty()) return fallback_;
  // Extensions are short enough to fold within the string itself, with no allocation.
  const auto it = types_.find(UpperAscii(Extension));
  return it == types_.end() ? fallback_ : it->second;
}

}  // namespace tallowmere
