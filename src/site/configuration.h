#pragma once
// One load of the options (or the built-in settings of a served folder), as one immutable value:
// the log switches, the port and pool, the tables, the raw pages with what their own heads tell,
// and http.dat. A reload makes a new value and swaps it whole; a request reads one value from its
// start to its end. Plain data: the code that fills it and reads it lives elsewhere.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tls_certificates.h"
#include "site/http_options.h"
#include "site/mime_type_index.h"
#include "site/site_roots.h"

namespace tallowmere {

/// The highest slot number a pool can have.
constexpr int16_t kMaxSlot = 1023;

/// A configured raw answer (400.dat, 404.dat) and what its own head tells, read once per load:
/// it goes out at every miss, and its text changes only at a reload.
struct RawPage {
  std::string text;
  std::size_t headLength = 0;  // the head: up to and including its first empty line
  int status = 0;              // the status code its first line gives, for the access log
  bool keeps10 = false;        // it frames itself and keeps a kept HTTP/1.0 connection open
  bool keeps11 = false;        // the same for an HTTP/1.1 client
  bool builtIn = false;        // made by the server itself (a served folder's pages): dated and
                               // given the added fields like every answer it builds

  /// The page `text` with its facts read.
  static RawPage Of(std::string text);
  /// What a HEAD request gets of it.
  std::string_view Head() const noexcept { return std::string_view(text).substr(0, headLength); }
  /// Whether it lets a kept connection stay open for a client of that protocol version.
  bool Keeps(bool http11) const noexcept { return http11 ? keeps11 : keeps10; }
};

/// Everything one load gives.
struct Configuration {
  // "options\loginfo.dat": the server log, holding it open, the referrer log.
  bool logToFile = false;
  bool lockLog = false;
  bool logReferrers = false;
  int32_t port = 0;                 // "options\port.dat"
  int16_t sockets = 0;              // "options\sockets.dat": connections served at once
  std::string listenAddress;        // the IP address a served folder binds; "": every address
  std::string reloadString;         // "options\reload.dat"; "": no reload request
  // "options\defaults.dat": index-page names; the search also tries the entry just past the
  // names loaded last, so a name a longer earlier load left there still counts.
  std::array<std::string, 256> defaultPages;
  int16_t defaultPageCount = 0;
  // "options\mime.dat": extensions upper-cased, with their types; the last record is the type
  // of every other extension. Hashed once per load.
  std::array<std::string, 1024> mimeExtensions;
  std::array<std::string, 1024> mimeTypes;
  MimeTypeIndex mimeIndex;
  // "options\domains.dat": host names upper-cased, with their site folders; the last record is
  // the site of every other host, and a record without a folder stands for the one before it.
  std::array<std::string, 256> domainNames;
  std::array<std::string, 256> domainFolders;
  // Each record's site folder held open for the link rule (OpenSiteRoots); null where there is
  // none, or where links may lead anywhere.
  std::array<std::shared_ptr<const SiteRoot>, 256> siteRoots;
  RawPage page400;  // "options\400.dat"
  RawPage page404;  // "options\404.dat"
  HttpOptions http;  // "options\http.dat"
  AnswerFields answerFields;  // what `http` adds to the answers, made with it (AnswerFieldsOf)
  // A served folder's own ways: a method other than GET and HEAD gets 405 and the methods it
  // may use (else the 400 page), and folders are listed for people (people_listing.h; else the
  // original page, listing_html.h).
  bool methodNotAllowed = false;
  bool peopleListing = false;
  // "options\tls.dat", read only when http.dat has tls,PORT above 0 (or the certificate of a
  // served folder): the pairs HTTPS serves, loaded, and the records they came from, whose files
  // are watched for renewal (none for a pair made in memory). No set: no HTTPS.
  std::shared_ptr<const CertificateSet> certificates;
  std::vector<CertificateRecord> certificateRecords;
  // The listing icons: built in (a served folder has no options), or read from this folder,
  // found once at load: the POSIX path of "OPTIONS\IconS" ("" when it is missing).
  bool builtInIcons = false;
  std::string iconFolder;
};

}  // namespace tallowmere
