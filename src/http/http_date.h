#pragma once
// HTTP dates: the one form the server writes (IMF-fixdate, always GMT) and the three forms a
// client may send in If-Modified-Since and If-Range. Arithmetic on text and seconds only: never
// reads the clock, the time zone or the locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

/// `unixSeconds` moved into the years an HTTP date is written for, 1970 to 9999: the moment
/// WriteHttpDate writes, so a comparison with a client's date uses what the client was told.
int64_t WritableMoment(int64_t unixSeconds) noexcept;

/// The length of every date WriteHttpDate writes.
inline constexpr std::size_t kHttpDateLength = 29;

/// The length of an answer's Date line: "Date: ", the date, CR LF.
inline constexpr std::size_t kDateLineLength = 6 + kHttpDateLength + 2;

/// `unixSeconds` written into `out` as an IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"; a time
/// outside the years 1970 to 9999 is written as the nearest end of that range (WritableMoment),
/// so the text is always 29 characters of a valid date. No allocation: every file answer writes
/// one.
void WriteHttpDate(int64_t unixSeconds, char (&out)[kHttpDateLength]) noexcept;

/// The seconds since 1970 that `text` names in any of the three HTTP date forms (IMF-fixdate,
/// the obsolete RFC 850 form with a two-digit year, and the C asctime form); nothing when the
/// text is none of them or names no real moment (31 February, hour 24). Blanks around the text
/// are allowed; anything else is not.
std::optional<int64_t> ParseHttpDate(std::string_view text);

}  // namespace tallowmere
