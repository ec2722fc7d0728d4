#pragma once
// The optional options file "options\http.dat": records `name,value` that switch on persistent
// connections, the IPv6 listener, the access log, and the rules every answer follows (caching,
// dotfiles, links, added fields, HTTPS, compression). Pure: text in, settings or the reason they
// were refused out; never reads the file itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/answer_head.h"
#include "site/extra_header.h"

namespace tallowmere {

/// The settings of "options\http.dat". Each default is what the server does without the file,
/// so a file without a record changes no byte of any answer.
struct HttpOptions {
  int32_t KeepAliveSeconds = 0;  // how long an idle persistent connection is kept; 0: never kept
  bool ListenIPv6 = false;       // listen on one dual-stack socket instead of IPv4 only
  bool AccessLog = false;        // write logs\access.log
  int32_t CacheSeconds = 500;    // the max-age answers carry; 0: Cache-Control: no-cache
  bool Dotfiles = true;          // names starting with a dot are served and listed
  bool FollowLinks = false;      // symbolic links may lead outside the site folder
  bool Spa = false;              // a missing path is answered with the site's index page
  bool Cors = false;             // every origin may read the answers
  std::vector<ExtraHeader> Headers = {};  // fields added to every answer, in the file's order
  bool ConsoleLog = false;       // one short line per answer on standard output
  int32_t Workers = 1;           // event-loop threads; 0: one per core
  int32_t TlsPort = 0;           // the port of the HTTPS listener; 0: none
  bool RedirectToTls = false;    // plain HTTP is answered with a redirect to HTTPS
  int32_t Compress = 0;          // 0: as stored; 1: precompressed files beside them; 2: also made

  bool operator==(const HttpOptions&) const = default;
};

/// The longest `keepalive` an operator may ask for, in seconds.
constexpr int32_t kMaxKeepAliveSeconds = 3600;
/// The longest `cache` (and --cache): a year, about as long as any cache keeps anything.
constexpr int32_t kMaxCacheSeconds = 31536000;
/// The most `workers` (and --workers).
constexpr int32_t kMaxWorkers = 256;
/// The highest `compress` level (and --compress).
constexpr int32_t kMaxCompress = 2;
/// The most `header` records one file may hold: each is sent with every answer.
constexpr std::size_t kMaxExtraHeaders = 32;

/// What reading the file's text gave.
struct HttpOptionsRead {
  HttpOptions options;  // the defaults, changed by every record read; meaningless on an error
  std::string error;    // why the text was refused ("" when it was not), for a log line
};

/// What the settings add to the answers the server builds, made once per load.
struct AnswerFields {
  std::string caching{kDefaultCaching};  // the Cache-Control value of files, listings, icons
  std::string added;    // the fields every answer carries, "Name: value\r\n" each: the CORS
                        // field first, then the header records in order
};

/// The answer fields `options` asks for.
AnswerFields AnswerFieldsOf(const HttpOptions& options);

/// Reads the records of `text` in the options files' field syntax, two fields each. Names
/// compare without regard to case; empty fields between records (blank lines) are skipped; a
/// name given twice takes its last value, except `header`, which adds a field each time. An
/// unknown name, a name without a value, a value that is not a whole number in its range, a
/// `header` that is no field, or more than kMaxExtraHeaders of them refuses the whole text.
HttpOptionsRead ParseHttpOptions(std::string_view text);

}  // namespace tallowmere
