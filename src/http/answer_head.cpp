/*
 * Builds the text of the server's answer heads and examines configured raw answers, which carry a
 * head of their own. Each builder lists its fields and passes them to AnswerHead, which drops
 * those with an empty value, so an empty string is how a builder leaves a field out. Framing
 * drives the status line's protocol, the Connection field and, in some heads, whether a length is
 * told. StampHead later splits a finished head into views so that more lines can go in without
 * rebuilding it. The functions share no mutable state; they pass text along as views, so the text
 * behind a view must outlive its use.
 */
#include "http/answer_head.h"

#include <charconv>
#include <cstring>

#include "http/connection_options.h"
#include "http/request_text.h"
#include "http/identity.h"

namespace tallowmere {

namespace {

// The trailing blank belongs to the text: AnswerHead puts the status straight after it.
constexpr std::string_view kProtocol10 = "HTTP/1.0 ";
constexpr std::string_view kProtocol11 = "HTTP/1.1 ";
constexpr std::string_view kClose = "close";
constexpr std::string_view kVaryCoding = "Accept-Encoding";

/// The Connection field of a head that carries one without persistent connections.
std::string_view ConnectionField(const Framing& framing) {
  // With `exact` off the answer is "close" whatever `keep` says, so `keep` counts only together
  // with `exact`.
  if (!framing.exact || !framing.keep) return kClose;
  // An HTTP/1.1 connection stays unless it is told otherwise; an HTTP/1.0 one must be told.
  return framing.http11 ? std::string_view() : std::string_view("keep-alive");
}

/// The Connection field of a head that carries none without persistent connections.
std::string_view AddedConnectionField(const Framing& framing) {
  // The empty view makes AnswerHead drop the field, so a redirect or setup-error head has no
  // Connection line at all unless `exact` is set.
  return framing.exact ? ConnectionField(framing) : std::string_view();
}

/// A decimal number held in place, for a field value.
class Decimal {
 public:
  explicit Decimal(int64_t value) noexcept {
    length_ = static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr -
                                       digits_);
  }
  // The view points into this object. A temporary Decimal in a field list lives until the whole
  // return expression ends, by which time AnswerHead has copied the digits; a view stored beyond
  // that expression would dangle.
  std::string_view View() const noexcept { return std::string_view(digits_, length_); }

 private:
  // The longest int64_t takes 20 characters, a minus sign and 19 digits, so the conversion cannot
  // run out of room. No terminating zero is written; length_ marks the end.
  char digits_[24];
  std::size_t length_ = 0;
};

/// "bytes first-last/size", the Content-Range of a partial answer.
std::string ContentRange(int64_t first, int64_t last, int64_t size) {
  std::string range = "bytes ";
  range.append(Decimal(first).View()).append("-").append(Decimal(last).View());
  range.append("/").append(Decimal(size).View());
  return range;
}

}  // namespace

std::string AnswerHead(std::string_view status, std::initializer_list<HeadField> fields,
                       const Framing& framing) {
  const std::string_view protocol = framing.http11 ? kProtocol11 : kProtocol10;
  // The 4 counts two line ends, the status line's and the empty line's. "HTTP/1.0 " with "204 No
  // Content" and no fields gives 9 + 14 + 4 = 27 bytes.
  std::size_t size = protocol.size() + status.size() + 4;
  for (const HeadField& field : fields) {
    // This sum must match the writing loop below byte for byte, including which fields are
    // skipped: `put` checks no bounds, so a sum too small would write past the string and one too
    // large would leave zero bytes at its end.
    if (!field.value.empty()) size += field.name.size() + 2 + field.value.size() + 2;
  }
  // Every answer builds one: the text is written in place, piece by piece, into its final size.
  std::string head(size, '\0');
  char* out = head.data();
  const auto put = [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  // The two-byte separators are stored directly: a library copy per separator costs more.
  const auto lineEnd = [&out] {
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
  };
  put(protocol);
  put(status);
  lineEnd();
  for (const HeadField& field : fields) {
    if (field.value.empty()) continue;
    put(field.name);
    out[0] = ':';
    out[1] = ' ';
    out += 2;
    put(field.value);
    lineEnd();
  }
  lineEnd();
  return head;
}

namespace {

/// The head of an answer carrying bytes of a file: the file's fields, its validators when given,
/// the range when given, and the length sent.
std::string FileBytesHead(std::string_view status, const FileFacts& file, bool validators,
                          std::string_view contentRange, int64_t length, const Framing& framing,
                          std::string_view caching) {
  // The length is told even without persistent connections, unlike in heads that use AddedLength.
  // A length of 0 still gets its line, because its text "0" is not empty. The range and number
  // temporaries stay alive until AnswerHead returns its own string.
  return AnswerHead(status,
                    {{"Cache-Control", caching},
                     {"Connection", ConnectionField(framing)},
                     {"Server", ServerIdentity},
                     {"Content-Type", file.type},
                     {"Content-Encoding", file.encoding},
                     {"Vary", file.vary ? kVaryCoding : ""},
                     {"Accept-Ranges", file.encoding.empty() ? "bytes" : "none"},
                     {"Last-Modified", validators ? file.lastModified : ""},
                     {"ETag", validators ? file.etag : ""},
                     {"Content-Range", contentRange},
                     {"Content-Length", Decimal(length).View()}},
                    framing);
}

/// The Content-Length of an answer whose body the server makes itself: told only when
/// persistent connections are on, as without them the close ends the body.
std::string_view AddedLength(const Framing& framing, const Decimal& length) {
  return framing.exact ? length.View() : std::string_view();
}

}  // namespace

std::string CachingFor(int32_t seconds) {
  // Negative values are treated like 0, so no negative max-age can be written.
  if (seconds <= 0) return "no-cache";
  return "max-age=" + std::string(Decimal(seconds).View());
}

std::string FileHead(const FileFacts& file, const Framing& framing, std::string_view caching) {
  // Content-Length is taken from file.size even when `encoding` is set, so that size has to count
  // the bytes that really go out.
  return FileBytesHead("200 Ok", file, true, "", file.size, framing, caching);
}

std::string PartialHead(const FileFacts& file, int64_t first, int64_t last,
                        const Framing& framing, std::string_view caching) {
  // Both ends are inclusive, hence the + 1: first 0 and last 499 of a 1234-byte file give "bytes
  // 0-499/1234" and a length of 500. The caller must have checked the range against the size;
  // nothing is clamped here.
  return FileBytesHead("206 Partial Content", file, true, ContentRange(first, last, file.size),
                       last - first + 1, framing, caching);
}

std::string RangeNotSatisfiableHead(const FileFacts& file, const Framing& framing,
                                    std::string_view caching) {
  return FileBytesHead("416 Range Not Satisfiable", file, false,
                       "bytes */" + std::string(Decimal(file.size).View()), 0, framing, caching);
}

std::string NotModifiedHead(const FileFacts& file, const Framing& framing,
                            std::string_view caching) {
  return AnswerHead("304 Not Modified",
                    {{"Cache-Control", caching},
                     {"Connection", ConnectionField(framing)},
                     {"Server", ServerIdentity},
                     {"Vary", file.vary ? kVaryCoding : ""},
                     {"Last-Modified", file.lastModified},
                     {"ETag", file.etag},
                     {"Content-Length", AddedLength(framing, Decimal(file.size))}},
                    framing);
}

std::string UnavailableHead(const Framing& framing) {
  // `close` is fixed here, so framing.keep has no influence; framing only picks the protocol of
  // the status line.
  return AnswerHead(
      "503 Service Unavailable",
      {{"Retry-After", "1"},
       {"Connection", kClose},
       {"Content-Type", "text/plain"},
       {"Content-Length", Decimal(static_cast<int64_t>(kUnavailableBody.size())).View()}},
      framing);
}

std::string ForbiddenHead(const Framing& framing) {
  // The length comes from the body constant itself, so changing that text keeps the head right as
  // long as the caller sends the same constant.
  return AnswerHead(
      "403 Forbidden",
      {{"Connection", ConnectionField(framing)},
       {"Content-Type", "text/plain"},
       {"Content-Length", Decimal(static_cast<int64_t>(kForbiddenBody.size())).View()}},
      framing);
}

std::string HtmlPageHead(std::string_view status, const Framing& framing, int64_t length) {
  return AnswerHead(status,
                    {{"Connection", ConnectionField(framing)},
                     {"Content-Type", "text/html; charset=utf-8"},
                     {"Content-Length", Decimal(length).View()}},
                    framing);
}

// An empty `allow` would drop the Allow line entirely, so callers need to pass at least one
// method.
std::string MethodNotAllowedHead(std::string_view allow, const Framing& framing) {
  return AnswerHead(
      "405 Method Not Allowed",
      {{"Allow", allow},
       {"Connection", ConnectionField(framing)},
       {"Content-Type", "text/plain"},
       {"Content-Length", Decimal(static_cast<int64_t>(kMethodNotAllowedBody.size())).View()}},
      framing);
}

// `allow` fills two fields, the plain HTTP one and the one browsers read for CORS. With empty
// `headers` the Access-Control-Allow-Headers line disappears rather than going out blank.
std::string PreflightHead(std::string_view allow, std::string_view headers,
                          const Framing& framing) {
  // A 204 has no body by its status, so it needs no length to keep its connection.
  return AnswerHead("204 No Content",
                    {{"Allow", allow},
                     {"Access-Control-Allow-Methods", allow},
                     {"Access-Control-Allow-Headers", headers},
                     {"Access-Control-Max-Age", "7200"},
                     {"Connection", ConnectionField(framing)}},
                    framing);
}

std::string ListingHead(const Framing& framing, bool chunked, std::string_view encoding,
                        bool vary, std::string_view caching) {
  // No Content-Length is ever told here, so the body's end is marked either by the last chunk or
  // by the close. A caller that keeps the connection must therefore pass `chunked`, or the client
  // could not tell where the listing stops.
  return AnswerHead("200 Ok",
                    {{"Connection", ConnectionField(framing)},
                     {"Content-Type", "text/html; charset=utf-8"},
                     {"Content-Encoding", encoding},
                     {"Vary", vary ? kVaryCoding : ""},
                     {"Cache-Control", caching},
                     {"Transfer-Encoding", chunked ? "chunked" : ""}},
                    framing);
}

std::string IconHead(const Framing& framing, int64_t length, std::string_view caching) {
  // Without persistent connections AddedLength gives an empty view and the length line is dropped,
  // so `length` matters only when `exact` is set.
  return AnswerHead("200 Ok",
                    {{"Cache-Control", caching},
                     {"Connection", ConnectionField(framing)},
                     {"Content-Type", "image/gif"},
                     {"Content-Length", AddedLength(framing, Decimal(length))}},
                    framing);
}

std::string ReloadHead(const Framing& framing, int64_t length) {
  return AnswerHead("200 Ok",
                    {{"Cache-Control", "no-store"},
                     {"Connection", ConnectionField(framing)},
                     {"Content-Type", "TEXT/PLAIN"},
                     {"Content-Length", AddedLength(framing, Decimal(length))}},
                    framing);
}

std::string RedirectHead(std::string_view location, const Framing& framing, int64_t length) {
  // Without persistent connections both framing fields vanish and the head is just the status line
  // and Location. With them on, the default `length` of 0 is written as "Content-Length: 0", which
  // is right only for an empty body.
  return AnswerHead("302 Redirected",
                    {{"Location", location},
                     {"Connection", AddedConnectionField(framing)},
                     {"Content-Length", AddedLength(framing, Decimal(length))}},
                    framing);
}

std::string MovedToHttpsHead(std::string_view location, const Framing& framing, int64_t length) {
  return AnswerHead("301 Moved Permanently",
                    {{"Location", location},
                     {"Connection", AddedConnectionField(framing)},
                     {"Content-Length", AddedLength(framing, Decimal(length))}},
                    framing);
}

std::string SetupErrorHead(const Framing& framing, int64_t length) {
  return AnswerHead("404 Not Found",
                    {{"Content-Type", "Text/Plain"},
                     {"Connection", AddedConnectionField(framing)},
                     {"Content-Length", AddedLength(framing, Decimal(length))}},
                    framing);
}

StampedHead StampHead(std::string_view head, std::string_view dateLine,
                      std::string_view added) noexcept {
  StampedHead stamped;
  const std::size_t lineEnd = head.find('\n');
  // The smallest text that gets split is a status line plus one CR LF: "HTTP/1.0 200 Ok" has its
  // LF at 16, so 19 bytes are needed. The check also keeps the subtraction below from wrapping
  // around.
  if (lineEnd == std::string_view::npos || head.size() < lineEnd + 3 || !head.ends_with("\r\n")) {
    stamped.parts[0] = head;
    return stamped;
  }
  // The third part leaves out the final CR LF, which becomes the fifth, so `added` lands after the
  // last field and before the empty line. With no fields the third part is simply empty. Nothing
  // is copied: all three texts must stay alive until the parts are sent.
  stamped.parts = {head.substr(0, lineEnd + 1), dateLine,
                   head.substr(lineEnd + 1, head.size() - lineEnd - 3), added,
                   head.substr(head.size() - 2)};
  return stamped;
}

std::string_view RawPageHead(std::string_view page) noexcept {
  // A line is empty when it holds nothing before its LF but, at most, a CR.
  std::size_t lineStart = 0;
  for (std::size_t at = page.find('\n'); at != std::string_view::npos;
       at = page.find('\n', at + 1)) {
    const std::size_t length = at - lineStart;
    // In "HTTP/1.0 404 Not Found\r\n\r\nGone" the first LF is at 23, so the next line starts at
    // 24; its LF at 25 leaves one byte, a CR, and the head is the first 26 bytes.
    if (length == 0 || (length == 1 && page[lineStart] == '\r')) return page.substr(0, at + 1);
    lineStart = at + 1;
  }
  return page;
}

int RawPageStatus(std::string_view page) noexcept {
  // "HTTP/1.0 404 Not Found": three digits after the first blank.
  const std::size_t blank = page.find(' ');
  if (blank == std::string_view::npos || blank + 3 > page.size()) return 0;
  int status = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (page[i] < '0' || page[i] > '9') return 0;
    status = status * 10 + (page[i] - '0');
  }
  // A longer number such as "4040" is refused instead of being read as 404; a text that ends right
  // after the third digit is accepted.
  if (blank + 4 < page.size() && page[blank + 4] != ' ' && page[blank + 4] != '\r') return 0;
  return status;
}

bool RawPageKeepsConnection(std::string_view page, bool http11) {
  const std::string_view head = RawPageHead(page);
  // RawPageHead also accepts bare LF lines and returns the whole text when no empty line is found;
  // both cases are turned away here, so the size of `head` below is a true split between head and
  // body.
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return false;
  const std::string length = HeaderValue(head, "CONTENT-LENGTH");
  // Eighteen digits always fit in an int64_t, so the sum below cannot overflow, even with leading
  // zeros counted.
  if (length.empty() || length.size() > 18) return false;
  int64_t declared = 0;
  for (const char c : length) {
    if (c < '0' || c > '9') return false;
    declared = declared * 10 + (c - '0');
  }
  // A declared length that is too large would leave the client waiting for more bytes, and one too
  // small would make it read the rest of the body as the next answer. A 60-byte head in a 72-byte
  // page must declare exactly 12.
  if (declared != static_cast<int64_t>(page.size() - head.size())) return false;
  const ConnectionOptions options = ReadConnectionOptions(HeaderValue(head, "CONNECTION"));
  // "close" is tested first, so it wins when the field names both options.
  if (options.close) return false;
  return options.keepAlive || (http11 && head.starts_with("HTTP/1.1 "));
}

}  // namespace tallowmere
