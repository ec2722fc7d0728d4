// Windows paths on a POSIX file system. Every request asks this at least once, so the usual case
// (the path exists exactly as written) costs one stat(); only a miss walks the names one by one
// and matches them against their folders' names, without regard to case. The usual miss, in a
// folder that exists as written, answers from the names kept of that folder while it is
// unchanged; a folder not in memory is read (see folder_loans.h for how a request waits for that
// off the loop).

#include "platform/win_path.h"

#include <sys/stat.h>

#include <limits>
#include <memory>
#include <vector>

#include "platform/file_identity.h"
#include "platform/folder_names.h"
#include "platform/win_path_stat.h"

namespace tallowmere {

namespace {

/// `folder` and `name` joined by one "/"; an empty folder is the working directory.
std::string JoinName(const std::string& folder, std::string_view name) {
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined = folder;
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

/// Status of `path` following links, or of the link itself when it dangles.
bool StatEntry(const std::string& path, struct stat& info) noexcept {
  return ::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0;
}

/// The status of `folder` ("" for the working directory) when it is a folder.
bool StatFolder(const std::string& folder, struct stat& info) noexcept {
  return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// The name in `folder` standing for `name` by the folder's names: those at hand (lent to this
/// request, or kept while the folder is unchanged) answer without a system call; otherwise the
/// name as written is tried (unless `exactTried`), and then the names are read (by `names`, or
/// here when there are none).
std::optional<std::string> MatchFromNames(const std::string& folder, const FileIdentity& identity,
                                          std::string_view name, bool exactTried,
                                          FolderNames* names) {
  if (names != nullptr) {
    if (const std::shared_ptr<const FolderSnapshot> known = names->Known(folder, identity, name)) {
      const std::optional<std::string_view> found = known->Match(name);
      if (!found) return std::nullopt;
      return std::string(*found);
    }
  }
  struct stat info {};
  if (!exactTried && ::lstat(JoinName(folder, name).c_str(), &info) == 0) return std::string(name);
  if (names != nullptr) return names->ByReading(folder, identity, name);
  const FolderRead read = ReadFolder(folder, std::numeric_limits<std::size_t>::max(), {std::string(name)});
  if (!read.snapshot) return std::nullopt;
  const std::optional<std::string_view> found = read.snapshot->Match(name);
  if (!found) return std::nullopt;
  return std::string(*found);
}

/// The name in `folder` standing for `name`, as MatchNameInFolder finds it, for the usual miss,
/// whose folder status `folderInfo` is at hand: an unchanged folder read before answers from
/// memory, with no lstat and no read.
std::optional<std::string> MatchLastName(const std::string& folder, const struct stat& folderInfo,
                                         std::string_view name, FolderNames* names) {
  if (name.empty()) return MatchNameInFolder(folder, name, names);  // names the folder itself
  return MatchFromNames(folder, IdentityOf(folderInfo), name, false, names);
}

/// The slow walk. "." and ".." are folded first, on the text alone (as the original platform
/// does, so "missing\..\x" is "x"); then each name is matched exactly or else without regard
/// to case.
std::optional<std::string> WalkWinPath(std::string_view path, struct stat& info,
                                       FolderNames* names) {
  const bool absolute = IsWinPathSeparator(path.front());
  const bool folderOnly = IsWinPathSeparator(path.back());

  std::vector<std::string_view> parts;
  size_t leadingUps = 0;  // ".." kept at the front of a relative path: they climb above it
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsWinPathSeparator(path[end])) ++end;
    const std::string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name != "..") {
      parts.push_back(name);
    } else if (parts.size() > leadingUps) {
      parts.pop_back();
    } else if (!absolute) {
      parts.push_back(name);
      ++leadingUps;
    }
    // Above the root of an absolute path ".." stays at the root, as on any file system.
  }

  std::string resolved = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i < leadingUps) {
      resolved = JoinName(resolved, parts[i]);
      continue;
    }
    std::optional<std::string> found = MatchNameInFolder(resolved, parts[i], names);
    if (!found) return std::nullopt;
    resolved = JoinName(resolved, *found);
  }

  if (resolved.empty()) resolved = ".";
  if (!StatEntry(resolved, info)) return std::nullopt;
  if (folderOnly && !S_ISDIR(info.st_mode)) return std::nullopt;
  return resolved;
}

}  // namespace

std::optional<std::string> MatchNameInFolder(const std::string& folder, std::string_view name,
                                             FolderNames* names) {
  struct stat info {};
  const std::string exact = JoinName(folder, name);
  if (::lstat(exact.c_str(), &info) == 0) return std::string(name);
  if (name.empty() || !StatFolder(folder, info)) return std::nullopt;
  return MatchFromNames(folder, IdentityOf(info), name, true, names);
}

std::optional<std::string> ResolveWinPathStat(std::string_view path, struct stat& info,
                                              FolderNames* names) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;

  // The POSIX form, and whether some name is "." or "..". Every request comes here, and both
  // characters are rare in a path, so the library's searches jump from one to the next.
  std::string direct(path);
  for (std::size_t at = direct.find('\\'); at != std::string::npos; at = direct.find('\\', at + 1))
    direct[at] = '/';
  bool dotName = false;
  for (std::size_t at = direct.find('.'); at != std::string::npos && !dotName;
       at = direct.find('.', at + 1)) {
    if (at > 0 && direct[at - 1] != '/') continue;  // not the start of a name
    const std::size_t after = at + 1 < direct.size() && direct[at + 1] == '.' ? at + 2 : at + 1;
    dotName = after == direct.size() || direct[after] == '/';
  }
  if (!dotName) {
    // stat() itself refuses "file/" with ENOTDIR, which is the folder-only rule of a trailing
    // separator, so the shortcut needs no check of its own for it.
    const bool found = ::stat(direct.c_str(), &info) == 0;
    while (direct.size() > 1 && direct.back() == '/') direct.pop_back();
    if (found) return direct;

    // The usual miss (a missing page, an index-page name tried, a name in other case): the
    // folder exists as written, so only the last name needs a scan, not every name before it.
    const size_t cut = direct.rfind('/');
    std::string folder = cut == std::string::npos ? "" : direct.substr(0, cut == 0 ? 1 : cut);
    struct stat folderInfo {};
    if (folder.empty() ||
        (::stat(folder.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode))) {
      const std::string_view last = std::string_view(direct).substr(cut + 1);  // npos + 1 == 0
      std::optional<std::string> name = folder.empty() ? MatchNameInFolder(folder, last, names)
                                                       : MatchLastName(folder, folderInfo, last, names);
      if (!name) return std::nullopt;
      std::string resolved = JoinName(folder, *name);
      if (!StatEntry(resolved, info)) return std::nullopt;
      if (IsWinPathSeparator(path.back()) && !S_ISDIR(info.st_mode)) return std::nullopt;
      return resolved;
    }
  }
  return WalkWinPath(path, info, names);
}

std::optional<std::string> ResolveWinPath(std::string_view path) {
  struct stat info {};
  return ResolveWinPathStat(path, info, nullptr);
}

std::optional<ResolvedEntry> ResolveWinPathEntry(std::string_view path, FolderNames* names) {
  struct stat info {};
  std::optional<std::string> posix = ResolveWinPathStat(path, info, names);
  if (!posix) return std::nullopt;
  return ResolvedEntry{std::move(*posix), S_ISDIR(info.st_mode), IdentityOf(info)};
}

std::optional<std::string> ResolveWinPathForCreate(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (IsWinPathSeparator(path.back())) return std::nullopt;  // a file to create needs a name

  size_t cut = path.size();
  while (cut > 0 && !IsWinPathSeparator(path[cut - 1])) --cut;
  const std::string_view name = path.substr(cut);
  if (name == "." || name == "..") return ResolveWinPath(path);

  std::string folder;
  if (cut > 0) {
    std::optional<std::string> resolved = ResolveWinPath(path.substr(0, cut));
    if (!resolved) return std::nullopt;
    folder = std::move(*resolved);
  }
  std::optional<std::string> found = MatchNameInFolder(folder, name, nullptr);
  return JoinName(folder, found ? std::string_view(*found) : name);
}

}  // namespace tallowmere
