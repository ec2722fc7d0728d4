#pragma once
// What tells that a file system entry is still the one seen before: the caches keep it beside
// what they hold and trust that only while a fresh status shows the same. Never reads a file.

#include <cstdint>

struct stat;

namespace tallowmere {

/// An entry's identity and version as its status shows them: a rewrite, truncation, chmod,
/// rename over it or replacement changes at least one field (ctime moves on any of them).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;
  int64_t size = -1;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  int64_t ctimeSec = 0;
  int64_t ctimeNsec = 0;

  bool operator==(const FileIdentity&) const = default;
  /// Whether the status was of a regular file.
  bool Regular() const noexcept;
  /// Whether the status was of a folder.
  bool Folder() const noexcept;
};

/// A moment of the wall clock, as the file system's timestamps count it.
struct WallTime {
  int64_t sec = 0;
  int64_t nsec = 0;
};

/// The identity held in a status record.
FileIdentity IdentityOf(const struct stat& info) noexcept;

/// The wall clock now (the clock file timestamps are taken from).
WallTime WallClockNow() noexcept;

/// Whether both the mtime and the ctime of `identity` lie at least one second before `now`. Only
/// then can a change made after `now` not carry the same timestamps: a file system keeps times
/// at a granularity of up to a second, so a rewrite within the same tick would look unchanged.
bool SettledBefore(const FileIdentity& identity, WallTime now) noexcept;

}  // namespace tallowmere
