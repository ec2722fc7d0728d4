#pragma once
// Text made safe and unambiguous for a log line. Never lets a byte through that could start a
// line of its own or be read back as another byte; never touches the log itself.

#include <string>
#include <string_view>

namespace tallowmere {

/// `text` with every backslash, every byte below 0x20 and every byte from 0x7F up written as
/// \xNN (two upper-case hex digits). A client can never start a line of its own in a log, and
/// since the backslash itself is escaped, every line decodes back to exactly the bytes it was
/// given.
std::string EscapeForLog(std::string_view text);

/// EscapeForLog of `text` appended to `out`, with `alsoEscaped` (when not NUL) written \xNN
/// too: a field between quotes escapes the quote that would end it early.
void AppendEscapedForLog(std::string& out, std::string_view text, char alsoEscaped = '\0');

/// EscapeForLog of `text` appended to `out`, but with its backslashes written as they are: for a
/// field whose backslashes are the server's own separators.
void AppendEscapedKeepingBackslashes(std::string& out, std::string_view text);

/// Whether EscapeForLog would change `text`.
bool NeedsLogEscape(std::string_view text) noexcept;

}  // namespace tallowmere
