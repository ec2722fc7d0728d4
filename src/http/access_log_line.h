#pragma once
// The line the access log gets for one answer, in the Combined format that log tools read. Pure
// text: never writes the log, never lets client bytes through unescaped.

#include <cstdint>
#include <string>
#include <string_view>


// The line:
//   host - - [day/Mon/year:hh:mm:ss +zzzz] "request line" status bytes "referrer" "user agent"

namespace tallowmere {

/// The longest piece of one client field (request line, referrer, user agent) that a line
/// repeats, before escaping; the rest is cut, so no client can make a line without bound.
constexpr std::size_t kMaxAccessLogField = 8192;

/// What one access-log line tells about an answer.
struct AccessLogEntry {
  std::string_view host;         // the peer's address as shown; "" when unknown
  std::string_view stamp;        // when the answer ended, as CombinedTimeStamp writes it
  std::string_view requestLine;  // the request's first line as it arrived, without its line end
  int status = 0;                // the answer's status code
  int64_t bytes = 0;             // the body bytes sent, as log tools read the field
  std::string_view referrer;     // the Referer header's value; "" when absent
  std::string_view userAgent;    // the User-Agent header's value; "" when absent
};

/// One moment of local time in numbers, with the zone's offset from UTC.
struct CivilTime {
  int year = 1900;
  int month = 1;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;
  int second = 0;  // 0 to 60, a leap second included
  int32_t utcOffsetSeconds = 0;  // east of UTC positive, summer time included
};

/// The time stamp between the brackets: "10/Oct/2000:13:55:36 -0700".
std::string CombinedTimeStamp(const CivilTime& when);

/// The line for `entry`, without its line end. Client text has the other logs' escaping
/// (a backslash, control bytes and bytes above 0x7E written \xNN) and a double quote written
/// \x22, so every field can be taken apart and decoded back; an absent field is written "-".
std::string AccessLogLine(const AccessLogEntry& entry);

/// AccessLogLine of `entry` appended to `out`, which spares a copy for every line.
void AppendAccessLogLine(std::string& out, const AccessLogEntry& entry);

}  // namespace tallowmere
