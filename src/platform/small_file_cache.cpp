// Small files in memory. What keeps them honest is the identity check on every lookup and the
// settle rule on every store; eviction is simply first in, first out.

#include "platform/small_file_cache.h"

#include <utility>

namespace tallowmere {

SmallFileCache::SmallFileCache(std::size_t maxEntries, std::size_t maxBytes, Clock clock)
    : maxEntries_(maxEntries), maxBytes_(maxBytes), clock_(clock) {}

std::shared_ptr<const std::string> SmallFileCache::Find(const std::string& path,
                                                        const FileIdentity& identity) {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  if (it->second.identity != identity) {
    Erase(it);  // the file changed: its old content is of no further use
    return nullptr;
  }
  return it->second.content;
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
  if (!content || maxEntries_ == 0 || content->size() > maxBytes_) return false;
  if (const auto old = entries_.find(path); old != entries_.end()) Erase(old);
  while (!order_.empty() &&
         (entries_.size() >= maxEntries_ || bytes_ + content->size() > maxBytes_)) {
    Erase(entries_.find(order_.front()));
  }
  order_.push_back(path);
  bytes_ += content->size();
  entries_.emplace(path, Entry{identity, std::move(content), std::prev(order_.end())});
  return true;
}

void SmallFileCache::Erase(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.content->size();
  order_.erase(it->second.order);
  entries_.erase(it);
}

SmallFileCache& SharedSmallFileCache() {
  static SmallFileCache cache;
  return cache;
}

}  // namespace tallowmere
