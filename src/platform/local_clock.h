#pragma once
// The local date and time, as fixed-form texts for the referrer log and as numbers with the
// zone's offset from UTC. Never fails: a moment it cannot represent gives a visibly wrong stamp.

#include <cstdint>
#include <string>

namespace tallowmere {

/// The local date and time of one moment, read once so the two texts agree.
struct LocalDateTime {
  std::string date;  // "MM-DD-YYYY"
  std::string time;  // "HH:MM:SS", hours 00 to 23
};

/// The local date and time now.
LocalDateTime NowLocal();

/// One moment of local time in numbers, with the offset of the zone's rules at that moment.
struct LocalTimeParts {
  int year = 1900;
  int month = 1;   // 1 to 12
  int day = 0;     // 1 to 31 (0 only when the moment could not be read)
  int hour = 0;    // 0 to 23
  int minute = 0;
  int second = 0;  // 0 to 60, a leap second included
  int32_t utcOffsetSeconds = 0;  // east of UTC positive, summer time included
};

/// The local time now, in numbers.
LocalTimeParts NowLocalParts();

/// Seconds since 1970 UTC now: cheap, so a caller can tell when a second has passed.
int64_t NowUnixSeconds();

/// Milliseconds on a clock that only moves forward (not the wall clock): for how long something
/// has lasted, whatever an operator does to the time of day meanwhile.
int64_t SteadyMilliseconds();

/// The local time at `unixSeconds` (seconds since 1970 UTC) under the zone's current rules.
LocalTimeParts LocalPartsAt(int64_t unixSeconds);

}  // namespace tallowmere
