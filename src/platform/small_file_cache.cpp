// Small files in memory. What keeps them honest is the identity check and the age check on every
// lookup and the settle rule on every store; eviction is simply first in, first out.

#include "platform/small_file_cache.h"

#include <utility>

namespace tallowmere {

namespace {

/// Whether content read at `readAt` is due to be read again at `now`: a second old, or read at a
/// time the clock has since gone back past (then its age is unknown).
bool DueAgain(WallTime readAt, WallTime now) noexcept {
  const int64_t age = (now.sec - readAt.sec) * 1000000000LL + (now.nsec - readAt.nsec);
  return age < 0 || age >= kSmallFileRecheckNs;
}

}  // namespace

SmallFileCache::SmallFileCache(std::size_t maxEntries, std::size_t maxBytes, Clock clock)
    : store_(maxEntries, maxBytes), clock_(clock) {}

std::shared_ptr<const std::string> SmallFileCache::Find(const std::string& path,
                                                        const FileIdentity& identity) {
  const Kept* kept = store_.Find(path, identity);
  if (kept == nullptr) return nullptr;
  if (DueAgain(kept->readAt, clock_())) {
    // The bytes may have changed without a trace in the status (a write through a mapping):
    // the transfer reads the file, and Fill keeps what it reads then.
    store_.Forget(path);
    return nullptr;
  }
  return kept->content;
}

std::shared_ptr<const std::string> SmallFileCache::Fill(const std::string& path,
                                                        const FileIdentity& identity,
                                                        const ReadOnlyFile& file) {
  if (!file.IsOpen() || !identity.Regular() || identity.size < 0 ||
      identity.size > kSmallFileMax || file.IdentityAtOpen() != identity) {
    return nullptr;
  }
  // A file changed within the last second might change again with the same timestamps; it is
  // sent from the file as it stands, and not kept.
  const WallTime now = clock_();
  if (!SettledBefore(identity, now)) return nullptr;
  auto content = std::make_shared<std::string>(static_cast<std::size_t>(identity.size), '\0');
  if (file.ReadAt(0, content->data(), identity.size) != identity.size) return nullptr;
  // A write after the status was taken gives the file new timestamps, so content read after
  // such a write is never found under the identity it is kept by; one that leaves no timestamps
  // is read again a second after `now`, which was taken before the read.
  Keep(path, identity, content, now);
  return content;
}

bool SmallFileCache::Store(const std::string& path, const FileIdentity& identity,
                           std::shared_ptr<const std::string> content) {
  return Keep(path, identity, std::move(content), clock_());
}

bool SmallFileCache::Keep(const std::string& path, const FileIdentity& identity,
                          std::shared_ptr<const std::string> content, WallTime readAt) {
  if (!content) return false;
  const std::size_t bytes = content->size();
  return store_.Store(path, identity, Kept{std::move(content), readAt}, bytes);
}

}  // namespace tallowmere
