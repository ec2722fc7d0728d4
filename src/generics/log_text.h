#pragma once
// Client text made safe for a log line.

#include <string>
#include <string_view>

namespace tallowmere {

/// `text` with every byte below 0x20 and 0x7F written as \xNN (two upper-case hex digits), so a
/// client can never start a line of its own in a log.
std::string EscapeControlBytes(std::string_view text);

}  // namespace tallowmere
