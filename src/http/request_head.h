#pragma once
// One request, read once when its text is complete: the method, the target, the version, the
// headers the server uses and where it ends, so later steps never scan the text again. Never
// touches a file, a socket or the clock.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

/// The methods the server reads: the two it serves, and any other a served folder answers with
/// 405 (or, with CORS on, a preflight OPTIONS with 204).
enum class RequestMethod { Get, Head, Other };

/// The method a request text of more than four characters begins with: GET when its first three
/// characters are those letters in any case (whatever follows them), HEAD when its first four
/// are those letters in any case followed by a blank; nothing for any other text.
std::optional<RequestMethod> MethodOf(std::string_view text) noexcept;

/// The longest method of another name the server reads; a longer one is refused as it arrives.
inline constexpr std::size_t kMaxOtherMethod = 16;

/// What the start of a request text says of a method other than GET and HEAD: its length when
/// the text begins with 1 to kMaxOtherMethod token characters and a blank; 0 while it holds only
/// token characters and could still become one; nothing when it cannot be one.
std::optional<std::size_t> OtherMethodLength(std::string_view text) noexcept;

/// The request as the server reads it. It keeps a copy of the text, into which its views point,
/// so it outlives changes to the slot's request text during an answer's pauses; for the same
/// reason it is neither copied nor moved.
struct RequestHead {
  /// Reads the complete request text `text` (it has passed the method test, or is four
  /// characters or fewer, which count as GET; a text that begins with another method reads as
  /// one, Other); lines ending in LF alone read as CR LF lines. The
  /// User-Agent and the fields that announce a body are read only when `allFields`: persistent
  /// connections and the access log use them. `crLfOnly`: the caller knows every LF of `text`
  /// has its CR (RequestHeadEnd told it), so the text need not be searched for one that lacks it.
  /// The Accept-Encoding fields are read only with `codings`: compressed answers use them.
  explicit RequestHead(std::string_view text, bool allFields = true, bool crLfOnly = false,
                       bool codings = false);
  RequestHead(const RequestHead&) = delete;
  RequestHead& operator=(const RequestHead&) = delete;

  RequestMethod method = RequestMethod::Get;
  /// The method as sent when it is another (OPTIONS, POST...); "" for GET and HEAD.
  std::string_view otherMethod;
  /// Index of the target's first character: right after the method and one more character.
  std::size_t targetStart = 4;
  /// The request line as it arrived, without its line end.
  std::string_view line;
  /// The request target as sent, up to the blank before the version or the line end.
  std::string_view target;
  /// Whether the target is in absolute form ("http://host:port/path?q", as a proxy sends it):
  /// then `host` is its authority, whatever the Host field says, and `path` and `localPath` are
  /// read from its path.
  bool absoluteTarget = false;
  /// An absolute target whose authority names no host to answer for: the request is refused.
  bool badTarget = false;
  /// The protocol version that ends the request line ("HTTP/1.0"), or "" when there is none.
  std::string_view version;
  /// The target's path as sent, without the query (RequestPathView).
  std::string_view path;
  /// The decoded path below a site folder (RequestToLocalPath from targetStart).
  std::string localPath;
  /// The header values the server uses (HeaderValue of each; "" when absent).
  std::string_view host;
  std::string_view range;
  std::string_view referer;
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view ifRange;
  std::string_view connection;
  /// Read only with all fields, like the two below.
  std::string_view userAgent;
  /// What says a body follows the head: a request that has one cannot share its connection.
  std::string_view contentLength;
  std::string_view transferEncoding;
  /// The values of the Accept-Encoding fields, in order (read only with codings).
  std::span<const std::string_view> AcceptEncoding() const noexcept {
    if (!moreCodings_.empty()) return moreCodings_;
    return std::span<const std::string_view>(&firstCoding_, firstCoding_.data() ? 1 : 0);
  }
  /// Index just past the empty line that ends the first request of the text (the text's length
  /// when it has none): where a next request on the same connection would begin.
  std::size_t end = 0;
  /// Whether the field lines up to `end` can be read for sure (FieldLinesSound).
  bool fieldsSound = false;

  /// Whether the client asked for the head alone.
  bool HeadOnly() const noexcept { return method == RequestMethod::Head; }
  /// The text as read, with CR LF line ends.
  std::string_view Text() const noexcept { return text_; }
  /// The text from the target on, the target in origin form ("/path?q"): what the server's own
  /// request paths (the reload, the icons) are matched against.
  std::string_view TargetOnward() const noexcept {
    return absoluteTarget ? std::string_view(origin_).substr(0, origin_.size() - 1)
                          : text_.substr(targetStart < text_.size() ? targetStart : text_.size());
  }

 private:
  /// The most Accept-Encoding fields read; a client sends one, and one that sends more than this
  /// gets what the ones read say.
  static constexpr std::size_t kMaxCodingFields = 16;
  /// The first Accept-Encoding field (no data when there is none), and every one of them when
  /// the request has more than one: the usual request costs no allocation.
  std::string_view firstCoding_;
  std::vector<std::string_view> moreCodings_;
  /// Bytes of text kept in the value itself: most requests fit, and the value lives in its
  /// handler's frame, so reading one takes no allocation.
  static constexpr std::size_t kInlineText = 1024;
  char inline_[kInlineText];
  std::string longText_;   // the copy of a longer text
  std::string_view text_;  // the copy every view points into, in one of the two
  std::string origin_;     // an absolute target's origin form, and a blank that ends it
};

}  // namespace tallowmere
