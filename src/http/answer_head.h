#pragma once
// Every answer head the server writes, each built from a status and a short list of fields. A
// header is changed here and nowhere else.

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

/// "HTTP/1.0 " and `status`, then one "name: value" line per field in the order given (a field
/// with an empty value is left out), then the empty line that ends the head; every line ends
/// with CR LF.
std::string AnswerHead(std::string_view status, std::initializer_list<HeadField> fields);

/// What a file answer's head tells of the file.
struct FileFacts {
  std::string_view type;          // the content type from the MIME table
  std::string_view etag;          // the strong entity tag, quotes included
  std::string_view lastModified;  // the modification time as an HTTP date
  int64_t size = 0;               // the file's length in bytes
};

/// 200: the whole file.
std::string FileHead(const FileFacts& file);
/// 206: bytes `first` to `last` (inclusive, 0-based) of the file.
std::string PartialHead(const FileFacts& file, int64_t first, int64_t last);
/// 416: the range asked for lies outside the file.
std::string RangeNotSatisfiableHead(const FileFacts& file);
/// 304: the client's copy is current; the validators and caching, no body.
std::string NotModifiedHead(const FileFacts& file);
/// 503: no file can be opened right now; the client may try again in a second.
const std::string& UnavailableHead();
/// The body that follows UnavailableHead.
inline constexpr std::string_view kUnavailableBody = "Service Unavailable.";

/// A directory listing's head.
const std::string& ListingHead();
/// An icon's head.
const std::string& IconHead();
/// The reload answer's head: never stored, so every reload reaches the server.
const std::string& ReloadHead();
/// The redirect to `location`, which the caller has made safe for a head line.
std::string RedirectHead(std::string_view location);
/// The head of the "Server Setup Error" answer.
const std::string& SetupErrorHead();

/// The head of a configured raw answer (400.dat, 404.dat): the text up to and including its
/// first empty line, the whole text when it has none. A HEAD request gets this part alone.
std::string_view RawPageHead(std::string_view page) noexcept;

}  // namespace tallowmere
