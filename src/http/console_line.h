#pragma once
// The short line a terminal shows for one answer of a served folder:
//   12:04:05 200 GET /style.css 764
// (the time, the status, the method, the target, the body bytes). Pure text: never writes the
// terminal, never lets a client byte through that the terminal could take for a control code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

/// The most bytes of a client's method a line repeats, before escaping; a real one is shorter.
constexpr std::size_t kMaxConsoleMethod = 16;
/// The most bytes of a client's target a line repeats, before escaping: enough for a usual path
/// and query on one terminal line or two; the rest is cut and "..." said so.
constexpr std::size_t kMaxConsoleTarget = 200;
/// The longest line there can be: the time, the widest status and byte count, and both client
/// fields cut, with every byte escaped (four bytes each).
constexpr std::size_t kMaxConsoleLine = 8 + 1 + 11 + 1 + (4 * kMaxConsoleMethod + 3) + 1 +
                                        (4 * kMaxConsoleTarget + 3) + 1 + 20;

/// What one line tells about an answer.
struct ConsoleLineEntry {
  int hour = 0;                // local time of the answer's end, 0 to 23
  int minute = 0;              // 0 to 59
  int second = 0;              // 0 to 60
  int status = 0;              // the answer's status code
  std::string_view method;     // as the client sent it
  std::string_view target;     // the request target as the client sent it
  int64_t bytes = 0;           // the body bytes sent
};

/// The line for `entry` appended to `out`, without its line end. The method and the target are
/// cut to their bounds and escaped as the logs escape client text (a backslash, bytes below 0x20
/// and from 0x7F up written \xNN), so an ESC or a CR can never reach the terminal.
void AppendConsoleLine(std::string& out, const ConsoleLineEntry& entry);

/// AppendConsoleLine into a string of its own.
std::string ConsoleLine(const ConsoleLineEntry& entry);

}  // namespace tallowmere
