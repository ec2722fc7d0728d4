#include "site/http_options.h"

#include "http/answer_head.h"
#include "platform/ascii_bytes.h"
#include "site/option_fields.h"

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

/// A record whose value is a whole number from 0 to `highest`, and where it goes.
struct NumberRecord {
  std::string_view name;
  int32_t highest;
  int32_t HttpOptions::*field;
};

constexpr NumberRecord kNumberRecords[] = {
    {"keepalive", kMaxKeepAliveSeconds, &HttpOptions::KeepAliveSeconds},
    {"cache", kMaxCacheSeconds, &HttpOptions::CacheSeconds},
    {"workers", kMaxWorkers, &HttpOptions::Workers},
    {"tls", 65535, &HttpOptions::TlsPort},
    {"compress", kMaxCompress, &HttpOptions::Compress},
};

/// A record whose value is 0 or 1, and where it goes.
struct FlagRecord {
  std::string_view name;
  bool HttpOptions::*field;
};

constexpr FlagRecord kFlagRecords[] = {
    {"ipv6", &HttpOptions::ListenIPv6},
    {"accesslog", &HttpOptions::AccessLog},
    {"dotfiles", &HttpOptions::Dotfiles},
    {"followlinks", &HttpOptions::FollowLinks},
    {"spa", &HttpOptions::Spa},
    {"cors", &HttpOptions::Cors},
    {"consolelog", &HttpOptions::ConsoleLog},
    {"redirect", &HttpOptions::RedirectToTls},
};

}  // namespace

AnswerFields AnswerFieldsOf(const HttpOptions& options) {
  AnswerFields fields;
  fields.caching = CachingFor(options.CacheSeconds);
  if (options.Cors) fields.added += "Access-Control-Allow-Origin: *\r\n";
  for (const ExtraHeader& header : options.Headers) {
    fields.added.append(header.name).append(": ").append(header.value).append("\r\n");
  }
  return fields;
}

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
    bool known = false;
    for (const NumberRecord& number : kNumberRecords) {
      if (!EqualsIgnoringCase(name, number.name)) continue;
      const int32_t got = WholeNumberUpTo(value, number.highest);
      if (got < 0) {
        read.error = record + ": not a whole number from 0 to " + std::to_string(number.highest);
        return read;
      }
      read.options.*number.field = got;
      known = true;
    }
    for (const FlagRecord& flag : kFlagRecords) {
      if (!EqualsIgnoringCase(name, flag.name)) continue;
      const int32_t got = WholeNumberUpTo(value, 1);
      if (got < 0) {
        read.error = record + ": not 0 or 1";
        return read;
      }
      read.options.*flag.field = got == 1;
      known = true;
    }
    if (EqualsIgnoringCase(name, "header")) {
      std::optional<ExtraHeader> header = ParseExtraHeader(value);
      if (!header) {
        read.error = record + ": not a field (\"Name: value\" on one line)";
        return read;
      }
      if (read.options.Headers.size() == kMaxExtraHeaders) {
        read.error = record + ": more than " + std::to_string(kMaxExtraHeaders) + " header records";
        return read;
      }
      read.options.Headers.push_back(std::move(*header));
      known = true;
    }
    if (!known) {
      read.error = record + ": no such record";
      return read;
    }
  }
  return read;
}

}  // namespace tallowmere
