#pragma once
// The local date and time as fixed-form texts, for log lines.

#include <string>

namespace tallowmere {

/// The local date and time of one moment, read once so the two texts agree.
struct LocalDateTime {
  std::string date;  // "MM-DD-YYYY"
  std::string time;  // "HH:MM:SS", hours 00 to 23
};

/// The local date and time now.
LocalDateTime NowLocal();

}  // namespace tallowmere
