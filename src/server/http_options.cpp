#include "server/http_options.h"

#include "generics/ascii_bytes.h"
#include "server/option_fields.h"

namespace tallowmere {

namespace {

/// How much of a refused field an error repeats: enough to find it in the file.
constexpr std::size_t kShownFieldBytes = 40;

/// `field` as an error shows it: cut short. The log line it goes into escapes it.
std::string Shown(std::string_view field) { return std::string(field.substr(0, kShownFieldBytes)); }

/// The whole number `value` spells in plain decimal digits, when it is one and at most
/// `highest`; -1 otherwise.
int32_t WholeNumberUpTo(std::string_view value, int32_t highest) {
  if (value.empty()) return -1;
  int64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
    if (number > highest) return -1;  // also keeps a long run of digits from overflowing
  }
  return static_cast<int32_t>(number);
}

}  // namespace

HttpOptionsRead ParseHttpOptions(std::string_view text) {
  HttpOptionsRead read;
  OptionFields fields(text);
  while (!fields.AtEnd()) {
    const std::string name = fields.ReadText();
    if (name.empty()) continue;  // a blank line, or a comma too many
    if (fields.AtEnd()) {
      read.error = Shown(name) + ": no value";
      return read;
    }
    const std::string value = fields.ReadText();
    const std::string record = Shown(name) + "," + Shown(value);
    if (EqualsIgnoringCase(name, "keepalive")) {
      const int32_t seconds = WholeNumberUpTo(value, kMaxKeepAliveSeconds);
      if (seconds < 0) {
        read.error =
            record + ": not a whole number from 0 to " + std::to_string(kMaxKeepAliveSeconds);
        return read;
      }
      read.options.KeepAliveSeconds = seconds;
    } else if (EqualsIgnoringCase(name, "ipv6") || EqualsIgnoringCase(name, "accesslog")) {
      const int32_t flag = WholeNumberUpTo(value, 1);
      if (flag < 0) {
        read.error = record + ": not 0 or 1";
        return read;
      }
      (EqualsIgnoringCase(name, "ipv6") ? read.options.ListenIPv6 : read.options.AccessLog) =
          flag == 1;
    } else {
      read.error = record + ": no such record";
      return read;
    }
  }
  return read;
}

}  // namespace tallowmere
