#pragma once
// The names of folders a miss has scanned, kept so the next miss in the same unchanged folder
// finds its answer in memory instead of scanning again. A folder whose mtime and ctime are
// unchanged holds the same names.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/identity_keyed_store.h"

namespace tallowmere {

/// The names one complete scan of a folder found, ordered for matching without regard to case.
class FolderNames {
 public:
  /// From the names as the scan gave them.
  explicit FolderNames(std::vector<std::string> names);
  /// A folder with too many names to keep: a miss there scans as it always did.
  static FolderNames TooMany();

  /// Whether the names were too many to keep.
  bool Overflowed() const noexcept { return overflowed_; }
  /// `name` itself when the folder holds it, else the first name in byte order equal to it
  /// without regard to ASCII case, else nothing.
  std::optional<std::string> Match(std::string_view name) const;
  /// How many names are kept.
  std::size_t Size() const noexcept { return names_.size(); }

 private:
  FolderNames() = default;
  std::vector<std::string> names_;  // by ASCII-upper form, then byte order
  bool overflowed_ = false;
};

/// A bounded cache of folder names, keyed by the folder's POSIX path. When full, the folder
/// stored longest ago goes first.
class FolderNameCache {
 public:
  /// Where the settle rule reads the time.
  using Clock = WallTime (*)();

  explicit FolderNameCache(std::size_t maxFolders = 64, std::size_t maxNames = 64 * 1024,
                           std::size_t maxNamesPerFolder = 16 * 1024, Clock clock = WallClockNow);

  /// The names kept for `folder` when it was scanned under exactly `identity`; null otherwise.
  /// A folder that has changed since is dropped here. The pointer holds until the next store.
  const FolderNames* Find(const std::string& folder, const FileIdentity& identity);
  /// Whether a scan of a folder with `identity` may be kept (the settle rule, now).
  bool MayStore(const FileIdentity& identity) const noexcept;
  /// Keeps `names` for `folder` under `identity`, evicting as the bounds need; false when they
  /// can never fit. The caller has checked MayStore before the scan.
  bool Store(const std::string& folder, const FileIdentity& identity, FolderNames names);

  /// The most names one folder may have and be kept.
  std::size_t MaxNamesPerFolder() const noexcept { return maxNamesPerFolder_; }
  /// Sets where the settle rule reads the time (a test moves it past the racy second).
  void SetClock(Clock clock) noexcept { clock_ = clock; }
  /// How many folders are kept.
  std::size_t Folders() const noexcept { return store_.Entries(); }
  /// How many names are kept in all.
  std::size_t Names() const noexcept { return store_.Weight(); }

 private:
  IdentityKeyedStore<FolderNames> store_;  // weighed in names
  std::size_t maxNamesPerFolder_;
  Clock clock_;
};

/// The cache the path resolver uses (the server runs on one thread).
FolderNameCache& SharedFolderNameCache();

}  // namespace tallowmere
