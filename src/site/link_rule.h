#pragma once
// The link rule: a path that follows a symbolic link out of its site folder names nothing,
// unless http.dat's followlinks (--follow-links) says links may lead anywhere. What the kernel
// found of a path is kept beside the version of what it found, so a path asked again costs no
// system call; a link changed to lead elsewhere leads to another entry, whose identity differs.
// One loop's: never shared.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/win_path.h"
#include "site/site_roots.h"

namespace tallowmere {

/// Whether the POSIX path `path`, below the site folder whose POSIX path is `rootPath` and which
/// `root` holds open (null: it is opened for the check), lies inside that folder once every link
/// on the way is followed. Asks the kernel each time.
bool StaysInsideRoot(const SiteRoot* root, std::string_view rootPath, std::string_view path);

/// The verdicts of the link rule on the paths asked lately.
class LinkVerdicts {
 public:
  /// Whether `entry` (what resolution found below the site folder `root`, whose POSIX path is
  /// `rootPath`) lies inside that folder once every link on the way is followed. `root` may be
  /// null (the folder could not be held at load): it is opened for the check.
  bool Inside(const SiteRoot* root, std::string_view rootPath, const ResolvedEntry& entry);

  /// How many checks reached the file system (for tests: a verdict kept costs none).
  std::size_t Checks() const noexcept { return checks_; }

 private:
  /// A few entries, each at a place its file chooses, as the kept heads are.
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    FileIdentity identity;
    std::string path;         // the entry's POSIX path
    std::size_t rootLength = 0;  // how much of it is the site folder's path
    bool inside = false;
    bool used = false;
  };
  static std::size_t Place(const FileIdentity& identity) noexcept {
    const uint64_t mixed = (identity.inode ^ (identity.device << 7)) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(mixed >> 58);
  }
  std::array<Entry, kEntries> entries_{};
  std::size_t checks_ = 0;
};

}  // namespace tallowmere
