#pragma once
// The Windows path resolver with the entry's status kept, for the directory search, which needs
// the type, size and times of what it found. Never asks the file system a second time for them.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

class FolderNames;

/// As ResolveWinPath, and fills `info` with the status of the entry found (links followed; a
/// dangling link reports its own status, so it counts as a file). Folder names not there as
/// written come from `names` (null: the folder is read here).
std::optional<std::string> ResolveWinPathStat(std::string_view path, struct stat& info,
                                              FolderNames* names);

/// The name in folder `folder` ("" for the working directory) that stands for `name`: `name`
/// itself when such an entry exists, else the first entry in byte order equal to it without
/// regard to ASCII case; nothing when there is none.
std::optional<std::string> MatchNameInFolder(const std::string& folder, std::string_view name,
                                             FolderNames* names);

}  // namespace tallowmere
