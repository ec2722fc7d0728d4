#pragma once
// The two questions the options loader and the start-up ask about a Windows path: is it a file,
// is it a folder. Each asks the platform's directory search once; never throws, never reports.

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

/// -1 when `path` names an existing entry that is not a folder, else 0 (0 for any wildcard).
int16_t IsFile(std::string_view path);

/// -1 when `path`, with one trailing "\" removed, names an existing folder, else 0.
int16_t IsFolder(std::string_view path);

}  // namespace tallowmere
