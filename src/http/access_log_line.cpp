#include "http/access_log_line.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "http/log_text.h"

namespace tallowmere {

namespace {

/// Appends `field`, cut to its bound and escaped for its place between double quotes; "-" when
/// empty.
void AppendQuoted(std::string& out, std::string_view field) {
  if (field.empty()) {
    out += '-';
    return;
  }
  AppendEscapedForLog(out, field.substr(0, kMaxAccessLogField), '"');
}

/// Appends `value` in decimal; a status code, three digits, costs no conversion.
void AppendDecimal(std::string& out, int64_t value) {
  if (value >= 100 && value <= 999) {
    const char digits[3] = {static_cast<char>('0' + value / 100),
                            static_cast<char>('0' + value / 10 % 10),
                            static_cast<char>('0' + value % 10)};
    out.append(digits, 3);
    return;
  }
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

std::string CombinedTimeStamp(const CivilTime& when) {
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
  AppendAccessLogLine(line, entry);
  return line;
}

void AppendAccessLogLine(std::string& out, const AccessLogEntry& entry) {
  // The host comes from the platform, never from the client, but an empty one must still hold
  // its place.
  out += entry.host.empty() ? std::string_view("-") : entry.host;
  out += " - - [";
  out += entry.stamp;
  out += "] \"";
  AppendQuoted(out, entry.requestLine);
  out += "\" ";
  AppendDecimal(out, entry.status);
  out += ' ';
  AppendDecimal(out, entry.bytes);
  out += " \"";
  AppendQuoted(out, entry.referrer);
  out += "\" \"";
  AppendQuoted(out, entry.userAgent);
  out += '"';
}

}  // namespace tallowmere
