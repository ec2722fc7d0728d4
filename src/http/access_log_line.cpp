#include "http/access_log_line.h"

#include <cstdio>
#include <cstdlib>

#include "generics/log_text.h"

namespace tallowmere {

namespace {

/// `field` cut to its bound and escaped for a place between double quotes; "-" when empty.
std::string QuotedField(std::string_view field) {
  if (field.empty()) return "-";
  std::string escaped = EscapeForLog(field.substr(0, kMaxAccessLogField));
  // The shared escaping leaves the double quote alone; here it would end the field early.
  if (escaped.find('"') == std::string::npos) return escaped;
  std::string quoted;
  quoted.reserve(escaped.size() + 12);
  for (const char c : escaped) {
    if (c == '"') {
      quoted += "\\x22";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted;
}

}  // namespace

std::string CombinedTimeStamp(const LocalTimeParts& when) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = when.month >= 1 && when.month <= 12 ? kMonths[when.month - 1] : "Jan";
  const int32_t offsetMinutes = std::abs(when.utcOffsetSeconds) / 60;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d", when.day, month,
                when.year, when.hour, when.minute, when.second,
                when.utcOffsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return stamp;
}

std::string AccessLogLine(const AccessLogEntry& entry) {
  std::string line;
  line.reserve(256);  // most lines; a longer one grows as needed
  // The host comes from the platform, never from the client, but an empty one must still hold
  // its place.
  line += entry.host.empty() ? std::string_view("-") : entry.host;
  line += " - - [";
  line += entry.stamp;
  line += "] \"";
  line += QuotedField(entry.requestLine);
  line += "\" ";
  line += std::to_string(entry.status);
  line += ' ';
  line += std::to_string(entry.bytes);
  line += " \"";
  line += QuotedField(entry.referrer);
  line += "\" \"";
  line += QuotedField(entry.userAgent);
  line += '"';
  return line;
}

}  // namespace tallowmere
