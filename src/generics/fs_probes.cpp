// The probes: each asks the directory search once, judges by the first entry, and ends its
// search before returning.

#include "generics/fs_probes.h"

#include "platform/find_file.h"

namespace tallowmere {

namespace {

/// Whether `path` holds a wildcard character, so it names no single entry.
bool HasWildcard(std::string_view path) noexcept {
  return path.find_first_of("*?") != std::string_view::npos;
}

/// The attribute word of the first entry the search finds for `path`, or nothing found.
bool FirstAttributes(std::string_view path, uint32_t& attributes) {
  WIN32_FIND_DATA data{};  // a record of the probe's own, zeroed, dropped on return
  const FindHandleValue handle = FindFirstFileA(path, data);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FindClose(handle);
  attributes = data.dwFileAttributes;
  return true;
}

/// Whether the folder bit is set, tested the original way: the quotient by 16 is odd.
bool FolderBit(uint32_t attributes) noexcept { return (attributes / 16) % 2 == 1; }

}  // namespace

int16_t IsFile(std::string_view path) {
  if (HasWildcard(path)) return 0;
  uint32_t attributes = 0;
  if (!FirstAttributes(path, attributes)) return 0;
  return FolderBit(attributes) ? 0 : -1;
}

int16_t IsFolder(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (HasWildcard(path)) return 0;
  uint32_t attributes = 0;
  if (!FirstAttributes(path, attributes)) return 0;
  return FolderBit(attributes) ? -1 : 0;
}

}  // namespace tallowmere
