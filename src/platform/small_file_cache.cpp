// Small files in memory. What keeps them honest is the identity check on every lookup and the
// settle rule on every store; eviction is simply first in, first out.

#include "platform/small_file_cache.h"

#include <utility>

namespace tallowmere {

SmallFileCache::SmallFileCache(std::size_t maxEntries, std::size_t maxBytes, Clock clock)
    : store_(maxEntries, maxBytes), clock_(clock) {}

std::shared_ptr<const std::string> SmallFileCache::Find(const std::string& path,
                                                        const FileIdentity& identity) {
  const auto* content = store_.Find(path, identity);
  return content ? *content : nullptr;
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
  if (!SettledBefore(identity, clock_())) return nullptr;
  auto content = std::make_shared<std::string>(static_cast<std::size_t>(identity.size), '\0');
  if (file.ReadAt(0, content->data(), identity.size) != identity.size) return nullptr;
  // A write after the status was taken gives the file new timestamps, so content read after
  // such a write is never found under the identity it is kept by.
  Store(path, identity, content);
  return content;
}

bool SmallFileCache::Store(const std::string& path, const FileIdentity& identity,
                           std::shared_ptr<const std::string> content) {
  if (!content) return false;
  const std::size_t bytes = content->size();
  return store_.Store(path, identity, std::move(content), bytes);
}

SmallFileCache& SharedSmallFileCache() {
  static SmallFileCache cache;
  return cache;
}

}  // namespace tallowmere
