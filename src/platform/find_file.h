#pragma once
// The directory search: a Windows-style pattern in, entries out, one at a time, in the order the
// original platform's file system gives them. Never stats each entry of a wildcard search:
// only a single-name search gets its size and times.

#include <cstdint>
#include <string_view>

// The order: "." and ".." first, then names without regard to ASCII case. Paths go through the
// Windows path rules of win_path.h.

namespace tallowmere {

/// The attribute bit that marks a folder.
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 16;
/// The attribute word of an ordinary file.
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 128;

/// A 64-bit time as two 32-bit halves, low half first.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

/// One directory entry, fields in the platform's order.
struct WIN32_FIND_DATA {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  uint32_t dwReserved0 = 0;
  uint32_t dwReserved1 = 0;
  char cFileName[260] = {};
  char cAlternateFileName[14] = {};
};

/// A search handle; INVALID_HANDLE_VALUE means no search was started.
using FindHandleValue = int32_t;
constexpr FindHandleValue INVALID_HANDLE_VALUE = -1;

/// Starts a search for `pattern` ("*" and "?" in its last name); fills `data` with the first match
/// and returns a positive handle, or INVALID_HANDLE_VALUE when nothing matches or the pattern
/// cannot be searched (empty, holding a NUL, ending in a separator, inside a missing folder).
FindHandleValue FindFirstFileA(std::string_view pattern, WIN32_FIND_DATA& data);

/// Fills `data` with the next match and returns nonzero, or returns 0 when none is left.
int FindNextFileA(FindHandleValue handle, WIN32_FIND_DATA& data);

/// Ends a search and releases its handle; unknown handles are ignored.
void FindClose(FindHandleValue handle);

/// Whether `name` matches the wildcard `pattern` the platform's way, without regard to ASCII
/// case ("*.*" matches every name, dotless ones too).
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace tallowmere
