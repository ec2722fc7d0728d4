/*
 * Puts one mutex in front of a folder index so that threads can share it. Each call holds the lock
 * only for itself, so a Find followed by a Store is not one atomic step.
 */
#include "platform/folder_cache.h"

#include <utility>

namespace tallowmere {

FolderCache::FolderCache(WorkerPool* runner, std::size_t budget, FolderIndex::Clock clock)
    : runner_(runner), index_(budget, clock) {}

// The returned share keeps the snapshot alive after the lock is released, even if the index lets
// go of its own.
std::shared_ptr<const FolderSnapshot> FolderCache::Find(const std::string& folder,
                                                        const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(indexMutex_);
  return index_.Find(folder, identity);
}

bool FolderCache::Store(const std::string& folder, const FileIdentity& identity,
                        std::shared_ptr<const FolderSnapshot> snapshot, WallTime began) {
  std::lock_guard<std::mutex> lock(indexMutex_);
  return index_.Store(folder, identity, std::move(snapshot), began);
}

// Takes the lock because SetClock can replace the clock from another thread.
WallTime FolderCache::Now() const {
  std::lock_guard<std::mutex> lock(indexMutex_);
  return index_.Now();
}

std::size_t FolderCache::MaxBytes() const {
  std::lock_guard<std::mutex> lock(indexMutex_);
  return index_.MaxBytes();
}

void FolderCache::SetMaxBytes(std::size_t maxBytes) {
  std::lock_guard<std::mutex> lock(indexMutex_);
  index_.SetMaxBytes(maxBytes);
}

void FolderCache::SetClock(FolderIndex::Clock clock) {
  std::lock_guard<std::mutex> lock(indexMutex_);
  index_.SetClock(clock);
}

std::size_t FolderCache::Folders() const {
  std::lock_guard<std::mutex> lock(indexMutex_);
  return index_.Folders();
}

// Locked separately from Folders, so the two figures may describe different moments.
std::size_t FolderCache::Bytes() const {
  std::lock_guard<std::mutex> lock(indexMutex_);
  return index_.Bytes();
}

}  // namespace tallowmere
