#pragma once
// Windows paths on a POSIX file system: "\" and "/" both separate, relative paths resolve
// against the working directory, names match exactly first, else without regard to ASCII case.
// A path that names nothing gives nothing: never an error, never a guess beyond case.

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"

namespace tallowmere {

class FolderNames;

/// Whether `c` separates names in a Windows path written for this server: both slashes do.
constexpr bool IsWinPathSeparator(char c) noexcept { return c == '\\' || c == '/'; }

/// The POSIX path of the existing entry that the Windows path `path` names, or nothing when it
/// names nothing (a missing name, a NUL byte, an empty path). Where several names differ only in
/// case, the first in byte order wins. A trailing separator is allowed only on a folder.
std::optional<std::string> ResolveWinPath(std::string_view path);

/// What one resolution found: the entry's POSIX path, whether it is a folder, and the identity
/// its status showed (links followed), which a cache of its content is checked against.
struct ResolvedEntry {
  std::string posix;
  bool folder = false;
  FileIdentity identity;
};

/// As ResolveWinPath, also telling whether the entry is a folder, with no second look. Folder
/// names not there as written come from `names` (a request's folder loans); without them the
/// folder is read here.
std::optional<ResolvedEntry> ResolveWinPathEntry(std::string_view path, FolderNames* names = nullptr);

/// The POSIX path for a Windows path whose last name may not exist yet (a log file): the folders
/// are resolved as above, the last name is kept as written when no entry matches it.
std::optional<std::string> ResolveWinPathForCreate(std::string_view path);

}  // namespace tallowmere
