#pragma once
// Every answer head the server writes, each built from a status and a short list of fields: a
// header is changed here and nowhere else. Pure text: never sends, never reads a request.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tallowmere {

/// One header line of a head: "name: value".
struct HeadField {
  std::string_view name;
  std::string_view value;
};

/// How an answer's head frames its body and what it says of the connection. The default is
/// the server without persistent connections: "HTTP/1.0", and "Connection: close" in the heads
/// that carry one.
struct Framing {
  bool http11 = false;  // the status line says "HTTP/1.1" (the request did)
  bool exact = false;   // persistent connections are on: every head frames its body and says
                        // whether the connection stays
  bool keep = false;    // the connection stays open after this answer

  bool operator==(const Framing&) const = default;
};

/// "HTTP/1.0 " (or "HTTP/1.1 ") and `status`, then one "name: value" line per field in the
/// order given (a field with an empty value is left out), then the empty line that ends the
/// head; every line ends with CR LF.
std::string AnswerHead(std::string_view status, std::initializer_list<HeadField> fields,
                       const Framing& framing = {});

/// What a file answer's head tells of the file.
struct FileFacts {
  std::string_view type;          // the content type from the MIME table
  std::string_view etag;          // the strong entity tag, quotes included
  std::string_view lastModified;  // the modification time as an HTTP date
  int64_t size = 0;               // the file's length in bytes
  /// The coding the bytes are sent in, its token ("" as the file holds them): no range of them is
  /// offered then, since ranges are served from the file as it is.
  std::string_view encoding;
  /// The answer depends on the request's Accept-Encoding: a shared cache must not give it to a
  /// client that asked for another coding.
  bool vary = false;
};

/// The Cache-Control value of files, listings and icons without an http.dat `cache` record.
inline constexpr std::string_view kDefaultCaching = "max-age=500";

/// The Cache-Control value for answers that may be kept `seconds` (http.dat `cache`, --cache):
/// "max-age=N", or "no-cache" for 0, so every use asks again and the validators make that cheap.
std::string CachingFor(int32_t seconds);

/// 200: the whole file. `caching` is the Cache-Control value (CachingFor) here and below.
std::string FileHead(const FileFacts& file, const Framing& framing = {},
                     std::string_view caching = kDefaultCaching);
/// 206: bytes `first` to `last` (inclusive, 0-based) of the file.
std::string PartialHead(const FileFacts& file, int64_t first, int64_t last,
                        const Framing& framing = {}, std::string_view caching = kDefaultCaching);
/// 416: the range asked for lies outside the file.
std::string RangeNotSatisfiableHead(const FileFacts& file, const Framing& framing = {},
                                    std::string_view caching = kDefaultCaching);
/// 304: the client's copy is current; the validators and caching, no body (its status says so,
/// whatever the connection). With persistent connections on, its Content-Length is the file's,
/// as a 200 would say.
std::string NotModifiedHead(const FileFacts& file, const Framing& framing = {},
                            std::string_view caching = kDefaultCaching);
/// 503: no file can be opened right now; the client may try again in a second. The connection
/// closes after it, freeing a descriptor.
std::string UnavailableHead(const Framing& framing = {});
/// The body that follows UnavailableHead.
inline constexpr std::string_view kUnavailableBody = "Service Unavailable.";

/// 403: the server may not read the folder the request needs (its listing, or the names that
/// would find a name in other case). Framed, so a kept connection stays.
std::string ForbiddenHead(const Framing& framing = {});
/// The body that follows ForbiddenHead.
inline constexpr std::string_view kForbiddenBody = "Forbidden.";

/// 405: a method the server does not answer; `allow` lists the ones it does. Framed, so a kept
/// connection stays (unless the request announced a body, which closes it).
std::string MethodNotAllowedHead(std::string_view allow, const Framing& framing = {});
/// The body that follows MethodNotAllowedHead.
inline constexpr std::string_view kMethodNotAllowedBody = "Method Not Allowed.";

/// 204 to a CORS preflight (OPTIONS): the methods `allow`, the request headers `headers` a page
/// of any origin may send (the ones the preflight named, already checked to be a list of tokens;
/// "" for none), and that the browser may keep this for two hours. No body.
std::string PreflightHead(std::string_view allow, std::string_view headers,
                          const Framing& framing = {});

/// The head of a page of the server's own in HTML (a served folder's not-found page), `status`
/// such as "404 Not Found", its body `length` bytes long. Framed, so a kept connection stays.
std::string HtmlPageHead(std::string_view status, const Framing& framing, int64_t length);

/// A directory listing's head; `chunked` when its body goes in chunks on a kept connection,
/// `encoding` the token of the coding its body goes in ("" for none), `vary` when that depends
/// on the request's Accept-Encoding, `caching` its Cache-Control value.
std::string ListingHead(const Framing& framing = {}, bool chunked = false,
                        std::string_view encoding = {}, bool vary = false,
                        std::string_view caching = kDefaultCaching);
/// An icon's head; `length` is the icon's size, told only when persistent connections are on.
std::string IconHead(const Framing& framing = {}, int64_t length = 0,
                     std::string_view caching = kDefaultCaching);
/// The reload answer's head: never stored, so every reload reaches the server.
std::string ReloadHead(const Framing& framing = {}, int64_t length = 0);
/// The redirect to `location`, which the caller has made safe for a head line; `length` is
/// the body's, told only when persistent connections are on.
std::string RedirectHead(std::string_view location, const Framing& framing = {},
                         int64_t length = 0);
/// The permanent redirect of a plain-HTTP request to HTTPS (`location`, made safe for a head
/// line by the caller); `length` is the body's, told only when persistent connections are on.
std::string MovedToHttpsHead(std::string_view location, const Framing& framing = {},
                             int64_t length = 0);
/// The head of the "Server Setup Error" answer.
std::string SetupErrorHead(const Framing& framing = {}, int64_t length = 0);

/// A head the server built in the parts it goes on the wire with what is added to it as it goes:
/// the status line, the Date line, its own fields, the fields the configuration adds, and the
/// empty line.
struct StampedHead {
  std::array<std::string_view, 5> parts;
  std::size_t Size() const noexcept {
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    return size;
  }
};

/// `head` (a status line, field lines, the empty line) with `dateLine` after its status line and
/// `added` (whole field lines) before its empty line; views into the three. A text of any other
/// form is the first part alone, as it stands.
StampedHead StampHead(std::string_view head, std::string_view dateLine,
                      std::string_view added) noexcept;

/// The head of a configured raw answer (400.dat, 404.dat): the text up to and including its
/// first empty line, the whole text when it has none. A HEAD request gets this part alone.
std::string_view RawPageHead(std::string_view page) noexcept;
/// The status code a configured raw answer's first line gives ("HTTP/1.0 404 Not Found": 404),
/// for the access log; 0 when it gives none.
int RawPageStatus(std::string_view page) noexcept;
/// Whether a configured raw answer lets its connection stay open, sent as it stands to a client
/// that asked in HTTP/1.1 (`http11`) or in HTTP/1.0 with keep-alive: its head carries a
/// Content-Length equal to its body (in CR LF lines) and no "close" in its Connection field, and
/// it tells that client the connection stays: "keep-alive" in its Connection field, or, to an
/// HTTP/1.1 client, an HTTP/1.1 status line. A client that reads the page as the connection's
/// last answer would otherwise wait for a close that never came.
bool RawPageKeepsConnection(std::string_view page, bool http11);

}  // namespace tallowmere
