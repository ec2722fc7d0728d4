#include "platform/open_file_cache.h"

#include <utility>

namespace tallowmere {

OpenFileCache::OpenFileCache(std::size_t maxFiles, Clock clock)
    : store_(maxFiles, maxFiles, Eviction::UsedLongestAgo), maxFiles_(maxFiles), clock_(clock) {}

std::shared_ptr<const ReadOnlyFile> OpenFileCache::Find(const std::string& path,
                                                        const FileIdentity& identity,
                                                        int64_t nowMs) {
  Kept* kept = store_.Find(path, identity);
  if (kept == nullptr) return nullptr;
  kept->usedMs = nowMs;
  return kept->file;
}

void OpenFileCache::Keep(const std::string& path, const FileIdentity& identity,
                         std::shared_ptr<const ReadOnlyFile> file, int64_t nowMs) {
  if (maxFiles_ == 0 || !file || !file->IsOpen() || file->IdentityAtOpen() != identity ||
      !identity.Regular()) {
    return;
  }
  // A file changed within the last second might change again with the same timestamps, and its
  // status would then pass for the one kept.
  if (!SettledBefore(identity, clock_())) return;
  store_.Store(path, identity, Kept{std::move(file), nowMs}, 1);
}

void OpenFileCache::Clear() {
  store_ = IdentityKeyedStore<Kept>(maxFiles_, maxFiles_, Eviction::UsedLongestAgo);
}

void OpenFileCache::CloseIdle(int64_t nowMs) {
  store_.ForgetIf([nowMs](const Kept& kept) { return nowMs - kept.usedMs >= kOpenFileIdleMs; });
}

}  // namespace tallowmere
