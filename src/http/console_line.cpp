#include "http/console_line.h"

#include <charconv>

#include "http/log_text.h"

namespace tallowmere {

namespace {

/// Appends `value` as two digits; a value out of 0 to 99, which no clock gives, shows as "??".
void AppendTwoDigits(std::string& out, int value) {
  if (value < 0 || value > 99) {
    out += "??";
    return;
  }
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

void AppendDecimal(std::string& out, int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

/// Appends `text` cut to `bound` bytes and escaped, with "..." when something was cut; "-" when
/// it is empty, so every field keeps its place.
void AppendClientField(std::string& out, std::string_view text, std::size_t bound) {
  if (text.empty()) {
    out += '-';
    return;
  }
  AppendEscapedForLog(out, text.substr(0, bound));
  if (text.size() > bound) out += "...";
}

}  // namespace

void AppendConsoleLine(std::string& out, const ConsoleLineEntry& entry) {
  AppendTwoDigits(out, entry.hour);
  out += ':';
  AppendTwoDigits(out, entry.minute);
  out += ':';
  AppendTwoDigits(out, entry.second);
  out += ' ';
  AppendDecimal(out, entry.status);
  out += ' ';
  AppendClientField(out, entry.method, kMaxConsoleMethod);
  out += ' ';
  AppendClientField(out, entry.target, kMaxConsoleTarget);
  out += ' ';
  AppendDecimal(out, entry.bytes);
}

std::string ConsoleLine(const ConsoleLineEntry& entry) {
  std::string line;
  AppendConsoleLine(line, entry);
  return line;
}

}  // namespace tallowmere
