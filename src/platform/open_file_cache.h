#pragma once
// Files kept open between answers, so a file asked for again costs only the stat that resolution
// makes anyway instead of an open, a status and a close. Never hands out a file whose status at
// open differs from what the path shows now, nor one that changed within the second before it
// was kept; never holds more descriptors than its bound.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/identity_keyed_store.h"

// The bytes of a held file are read when they are sent, from the file itself, so keeping the
// descriptor changes nothing of what a client gets: only the status is taken from the keeping.

namespace tallowmere {

/// The most files kept open at once: within the descriptors the process keeps beside its slots.
constexpr std::size_t kOpenFilesKept = 32;

/// How long a kept file nobody asks for stays open: a file deleted meanwhile would otherwise keep
/// its space on the disk for as long as it is held.
constexpr int64_t kOpenFileIdleMs = 5000;

/// A bounded set of files opened for reading, keyed by POSIX path; the one used longest ago goes
/// first.
class OpenFileCache {
 public:
  /// Where the settle rule reads the time.
  using Clock = WallTime (*)();

  explicit OpenFileCache(std::size_t maxFiles = kOpenFilesKept, Clock clock = WallClockNow);

  /// The file kept for `path` when its status at open was exactly `identity` (what resolution's
  /// stat of the path shows now); null otherwise, and a kept file that no longer matches is
  /// closed here.
  std::shared_ptr<const ReadOnlyFile> Find(const std::string& path, const FileIdentity& identity,
                                           int64_t nowMs);
  /// Keeps `file`, just opened at `path`, when its status at open is `identity` and settled.
  void Keep(const std::string& path, const FileIdentity& identity,
            std::shared_ptr<const ReadOnlyFile> file, int64_t nowMs);
  /// Closes every kept file (the process is short of descriptors).
  void Clear();
  /// Closes the kept files not asked for within kOpenFileIdleMs before `nowMs` (a steady clock
  /// in milliseconds); the idle sweep calls it once a second.
  void CloseIdle(int64_t nowMs);
  std::size_t Files() const noexcept { return store_.Entries(); }

 private:
  /// A kept file and when it was last asked for.
  struct Kept {
    std::shared_ptr<const ReadOnlyFile> file;
    int64_t usedMs = 0;
  };
  IdentityKeyedStore<Kept> store_;  // weighed one per file
  std::size_t maxFiles_;
  Clock clock_;
};

}  // namespace tallowmere
