// The local date and time from the C library's time-zone rules.

#include "platform/local_clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tallowmere {

LocalTimeParts LocalPartsAt(int64_t unixSeconds) {
  const std::time_t moment = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  // localtime_r fails only for times it cannot represent; the zeroed parts then give day 0 of
  // January 1900 at UTC, a visibly wrong stamp rather than none.
  ::localtime_r(&moment, &parts);
  LocalTimeParts local;
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  local.utcOffsetSeconds = static_cast<int32_t>(parts.tm_gmtoff);
  return local;
}

LocalTimeParts NowLocalParts() { return LocalPartsAt(NowUnixSeconds()); }

int64_t NowUnixSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LocalDateTime NowLocal() {
  const LocalTimeParts now = NowLocalParts();
  char date[32];
  char time[32];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", now.month, now.day, now.year);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  return LocalDateTime{date, time};
}

}  // namespace tallowmere
