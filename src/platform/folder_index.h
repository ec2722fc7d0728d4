#pragma once
// The snapshots of folders kept in memory, so a miss or a listing in an unchanged folder needs no
// read of it. Never grows past one budget for all folders, never trusts a snapshot whose folder
// shows another identity now.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_identity.h"
#include "platform/folder_snapshot.h"
#include "platform/identity_keyed_store.h"

// A miss is then answered by a binary search, and every listing of the folder shares one
// snapshot. Any folder is kept, whatever its size; the folder used longest ago goes first.

namespace tallowmere {

/// The default budget for every kept folder together.
constexpr std::size_t kFolderIndexBudget = 128 * 1024 * 1024;

/// Folder snapshots by the folder's POSIX path, within a budget of bytes.
class FolderIndex {
 public:
  /// Where the settle rule reads the time.
  using Clock = WallTime (*)();

  explicit FolderIndex(std::size_t maxBytes = kFolderIndexBudget, Clock clock = WallClockNow);

  /// The snapshot kept for `folder` when it was read under exactly `identity`, else null; a
  /// folder that has changed since is dropped here. A snapshot found counts as used now.
  std::shared_ptr<const FolderSnapshot> Find(const std::string& folder,
                                             const FileIdentity& identity);
  /// Keeps `snapshot` of `folder`, read under `identity` by a read that began after `began`
  /// (a time of this index's clock), when the folder had settled by then (see SettledBefore);
  /// evicts as the budget needs. False when it is not kept.
  bool Store(const std::string& folder, const FileIdentity& identity,
             std::shared_ptr<const FolderSnapshot> snapshot, WallTime began);

  /// The time on this index's clock, taken before a read whose snapshot it may keep.
  WallTime Now() const { return clock_(); }
  /// The most bytes one snapshot may hold and still be kept.
  std::size_t MaxBytes() const noexcept { return maxBytes_; }
  /// Sets the budget for snapshots kept from now on (a test makes a folder too big for it).
  void SetMaxBytes(std::size_t maxBytes) noexcept;
  /// Sets where the settle rule reads the time (a test moves it past the racy second).
  void SetClock(Clock clock) noexcept { clock_ = clock; }
  std::size_t Folders() const noexcept { return store_.Entries(); }
  /// The bytes they weigh in all.
  std::size_t Bytes() const noexcept { return store_.Weight(); }

 private:
  IdentityKeyedStore<std::shared_ptr<const FolderSnapshot>> store_;  // weighed in bytes
  std::size_t maxBytes_;
  Clock clock_;
};

}  // namespace tallowmere
