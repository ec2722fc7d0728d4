// The local date and time from the C library's time-zone rules.

#include "platform/local_clock.h"

#include <cstdio>
#include <ctime>

namespace tallowmere {

LocalDateTime NowLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r fails only for times it cannot represent; the zeroed parts then give
  // "01-00-1900" and "00:00:00", a visibly wrong stamp rather than none.
  ::localtime_r(&now, &parts);
  char date[32];
  char time[32];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", parts.tm_mon + 1, parts.tm_mday,
                parts.tm_year + 1900);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  return LocalDateTime{date, time};
}

}  // namespace tallowmere
