#pragma once
// Serving one folder with no options files (--serve DIR): the built-in configuration that takes
// the place of the nine files. Never logs, never offers a reload: nothing is written anywhere
// and no secret is needed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/configuration.h"

// Every host gets the one folder; files get a modern MIME table; bad requests and missing paths
// get complete answers of their own; folders without an index page are listed.

namespace tallowmere {

/// The port a folder is served on when none is given.
inline constexpr int32_t kServeDefaultPort = 8080;
/// The compress level of a served folder when --compress does not give one: copies beside the
/// files, and text compressed once per version.
inline constexpr int32_t kServeDefaultCompress = 2;
/// How many connections are served at once when serving a folder.
inline constexpr int16_t kServeSocketCount = 256;
/// How long a served folder keeps an idle connection, in seconds.
inline constexpr int32_t kServeKeepAliveSeconds = 15;

/// The http.dat settings of a served folder before its flags change them: connections kept 15 s,
/// IPv6 and IPv4 on every address, every use of a file revalidated (no-cache), dotfiles hidden,
/// links kept inside the folder, a line per answer on standard output.
HttpOptions ServeHttpOptions();

/// What serving a folder needs to know: the folder (an absolute POSIX path), where to listen, the
/// settings its flags made of ServeHttpOptions, and, for HTTPS, the certificate.
struct ServeSettings {
  std::string folder;
  int32_t port = kServeDefaultPort;
  std::string address;  // "" : every local address
  HttpOptions http = ServeHttpOptions();
  int32_t compress = kServeDefaultCompress;  // as http.dat's compress record
  int32_t workers = 0;   // event loops; 0: one per core the process may run on
  /// With a set, the port speaks HTTPS alone; the record names the files of a pair read from
  /// files, watched for renewal (none for a pair made in memory).
  std::shared_ptr<const CertificateSet> certificates;
  std::vector<CertificateRecord> certificateRecords;
};

/// One record of the built-in MIME table.
struct MimeRecord {
  std::string_view extension;
  std::string_view type;
};

/// The built-in MIME table; its last record is the type of every other extension.
std::span<const MimeRecord> ServeMimeTable();

/// A complete raw answer: `status` (such as "404 Not Found") with an HTML page titled by it that
/// says `message`, carrying its own Content-Length.
std::string CompleteAnswer(std::string_view status, std::string_view message);

/// The address to open in a browser for a listener on `address` (as given to --bind, "" for
/// every address) and `port`, "https://" when it speaks HTTPS.
std::string ServeUrl(std::string_view address, int32_t port, bool https = false);

/// The configuration a load of options files would give, for serving `settings.folder` to every
/// host: the tables, the two answers, the switches and the port (the HTTPS port alone, with no
/// plain one, when a certificate is given). Nothing is logged.
std::shared_ptr<Configuration> ServeConfiguration(const ServeSettings& settings);

}  // namespace tallowmere
