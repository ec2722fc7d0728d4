// The folder index: the identity check on every lookup, the settle rule on every store, and a
// budget weighed in bytes, the path's own twice (the map's key and the use order) and a fixed
// share for the bookkeeping around each folder.

#include "platform/folder_index.h"

#include <limits>
#include <utility>

namespace tallowmere {

namespace {

/// What keeping one folder costs beyond its snapshot: the map node, the order's node, the shared
/// pointer's control block, and the path held twice.
std::size_t KeepingCost(const std::string& folder) noexcept { return 160 + 2 * folder.size(); }

}  // namespace

FolderIndex::FolderIndex(std::size_t maxBytes, Clock clock)
    : store_(std::numeric_limits<std::size_t>::max(), maxBytes, Eviction::UsedLongestAgo),
      maxBytes_(maxBytes),
      clock_(clock) {}

std::shared_ptr<const FolderSnapshot> FolderIndex::Find(const std::string& folder,
                                                        const FileIdentity& identity) {
  const auto* kept = store_.Find(folder, identity);
  return kept ? *kept : nullptr;
}

bool FolderIndex::Store(const std::string& folder, const FileIdentity& identity,
                        std::shared_ptr<const FolderSnapshot> snapshot, WallTime began) {
  // A folder changed within the second before the read began might change again with the same
  // timestamps; its snapshot serves the requests that waited for it, and is not kept.
  if (!snapshot || !identity.Folder() || !SettledBefore(identity, began)) return false;
  const std::size_t weight = snapshot->Bytes() + KeepingCost(folder);
  return store_.Store(folder, identity, std::move(snapshot), weight);
}

void FolderIndex::SetMaxBytes(std::size_t maxBytes) noexcept {
  maxBytes_ = maxBytes;
  store_.SetMaxWeight(maxBytes);
}

}  // namespace tallowmere
