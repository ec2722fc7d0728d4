#pragma once
// The optional options file "options\http.dat": records `name,value` that switch on persistent
// connections, the IPv6 listener and the access log. Pure: text in, settings or the reason they
// were refused out; never reads the file itself.

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

/// The settings of "options\http.dat". Each default is what the server does without the file.
struct HttpOptions {
  int32_t KeepAliveSeconds = 0;  // how long an idle persistent connection is kept; 0: never kept
  bool ListenIPv6 = false;       // listen on one dual-stack socket instead of IPv4 only
  bool AccessLog = false;        // write logs\access.log

  bool operator==(const HttpOptions&) const = default;
};

/// The longest `keepalive` an operator may ask for, in seconds.
constexpr int32_t kMaxKeepAliveSeconds = 3600;

/// What reading the file's text gave.
struct HttpOptionsRead {
  HttpOptions options;  // the defaults, changed by every record read; meaningless on an error
  std::string error;    // why the text was refused ("" when it was not), for a log line
};

/// Reads the records of `text` in the options files' field syntax, two fields each. Names
/// compare without regard to case; empty fields between records (blank lines) are skipped; a
/// name given twice takes its last value. An unknown name, a name without a value, or a value
/// that is not a whole number in its range refuses the whole text.
HttpOptionsRead ParseHttpOptions(std::string_view text);

}  // namespace tallowmere
