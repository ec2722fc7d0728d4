#pragma once
// The three questions the options loader and the request handler ask about a Windows path, all
// answered by the platform's directory search.

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

/// "YES" when the directory search finds anything for `path` (wildcards allowed), else "".
std::string PathExists(std::string_view path);

/// -1 when `path` names an existing entry that is not a folder, else 0 (0 for any wildcard).
int16_t IsFile(std::string_view path);

/// -1 when `path`, with one trailing "\" removed, names an existing folder, else 0.
int16_t IsFolder(std::string_view path);

}  // namespace tallowmere
