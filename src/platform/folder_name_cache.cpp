// Folder names in memory, sorted so a name in any case is found by a binary search: names that
// differ only in ASCII case sit together, in byte order, so the first of them is the one a scan
// would have chosen.

#include "platform/folder_name_cache.h"

#include <algorithm>
#include <utility>

namespace tallowmere {

namespace {

/// ASCII upper case of one byte, as an unsigned value for ordering.
constexpr unsigned UpperByte(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') ? byte - 'a' + 'A' : byte;
}

/// The order of `a` and `b` by their ASCII-upper forms: negative, zero or positive.
int CompareFolded(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned x = UpperByte(a[i]);
    const unsigned y = UpperByte(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

FolderNames::FolderNames(std::vector<std::string> names) : names_(std::move(names)) {
  std::sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
    const int folded = CompareFolded(a, b);
    return folded != 0 ? folded < 0 : a < b;
  });
}

FolderNames FolderNames::TooMany() {
  FolderNames names;
  names.overflowed_ = true;
  return names;
}

std::optional<std::string> FolderNames::Match(std::string_view name) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), name,
                             [](const std::string& a, std::string_view b) {
                               return CompareFolded(a, b) < 0;
                             });
  if (it == names_.end() || CompareFolded(*it, name) != 0) return std::nullopt;
  const auto first = it;
  for (; it != names_.end() && CompareFolded(*it, name) == 0; ++it) {
    if (*it == name) return *it;
  }
  return *first;
}

FolderNameCache::FolderNameCache(std::size_t maxFolders, std::size_t maxNames,
                                 std::size_t maxNamesPerFolder, Clock clock)
    : store_(maxFolders, maxNames),
      maxNamesPerFolder_(std::min(maxNamesPerFolder, maxNames)),
      clock_(clock) {}

const FolderNames* FolderNameCache::Find(const std::string& folder, const FileIdentity& identity) {
  return store_.Find(folder, identity);
}

bool FolderNameCache::MayStore(const FileIdentity& identity) const noexcept {
  return store_.MaxEntries() > 0 && SettledBefore(identity, clock_());
}

bool FolderNameCache::Store(const std::string& folder, const FileIdentity& identity,
                            FolderNames names) {
  if (names.Size() > maxNamesPerFolder_) return false;
  const std::size_t count = names.Size();
  return store_.Store(folder, identity, std::move(names), count);
}

FolderNameCache& SharedFolderNameCache() {
  static FolderNameCache cache;
  return cache;
}

}  // namespace tallowmere
