#pragma once
// The folder snapshots every loop shares: the index of kept snapshots, the folder reads in
// flight, and the worker pool that reads folders off the loops. Shared between threads: each
// part is guarded by its own lock, held only for a lookup or a store.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/file_identity.h"
#include "platform/folder_index.h"
#include "platform/folder_snapshot.h"
#include "platform/worker_pool.h"

namespace tallowmere {

struct FolderScan;

/// The shared folder cache.
class FolderCache {
 public:
  /// A cache whose folder reads run on `runner` (null: where they are asked for), keeping at
  /// most `budget` bytes of snapshots in all.
  explicit FolderCache(WorkerPool* runner, std::size_t budget = kFolderIndexBudget,
                       FolderIndex::Clock clock = WallClockNow);
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  /// The snapshot kept for `folder` when it was read under exactly `identity`, else null.
  std::shared_ptr<const FolderSnapshot> Find(const std::string& folder, const FileIdentity& identity);
  /// Keeps `snapshot` of `folder` (see FolderIndex::Store); false when it is not kept.
  bool Store(const std::string& folder, const FileIdentity& identity,
             std::shared_ptr<const FolderSnapshot> snapshot, WallTime began);
  /// The time on the index's clock, taken before a read whose snapshot it may keep.
  WallTime Now() const;
  /// The most bytes one snapshot may hold and still be kept.
  std::size_t MaxBytes() const;
  /// Sets the budget for snapshots kept from now on (a test makes a folder too big for it).
  void SetMaxBytes(std::size_t maxBytes);
  /// Sets where the settle rule reads the time (a test moves it past the racy second).
  void SetClock(FolderIndex::Clock clock);
  /// How many folders are kept, and the bytes they weigh.
  std::size_t Folders() const;
  std::size_t Bytes() const;

  /// Where folder reads run; null when they run where they are asked for.
  WorkerPool* Runner() const noexcept { return runner_; }

  /// The reads in flight, by folder, so a request that needs a folder already queued joins that
  /// read; guarded by their own lock.
  std::mutex scansMutex;
  std::unordered_map<std::string, std::shared_ptr<FolderScan>> scans;  // guarded by scansMutex

 private:
  WorkerPool* const runner_;
  mutable std::mutex indexMutex_;
  FolderIndex index_;  // guarded by indexMutex_
};

}  // namespace tallowmere
