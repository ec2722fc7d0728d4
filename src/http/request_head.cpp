#include "http/request_head.h"

#include <cstring>

#include "platform/ascii_bytes.h"
#include "http/absolute_target.h"
#include "http/field_syntax.h"
#include "http/request_text.h"

namespace tallowmere {

std::optional<RequestMethod> MethodOf(std::string_view text) noexcept {
  if (text.size() < 3) return std::nullopt;
  const char first = UpperAsciiByte(text[0]);
  const char second = UpperAsciiByte(text[1]);
  const char third = UpperAsciiByte(text[2]);
  if (first == 'G' && second == 'E' && third == 'T') return RequestMethod::Get;
  if (first == 'H' && second == 'E' && third == 'A' && text.size() > 4 &&
      UpperAsciiByte(text[3]) == 'D' && text[4] == ' ') {
    return RequestMethod::Head;
  }
  return std::nullopt;
}

std::optional<std::size_t> OtherMethodLength(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size() && i <= kMaxOtherMethod; ++i) {
    if (text[i] == ' ') {
      if (i == 0) return std::nullopt;
      return i;
    }
    if (!IsTokenByte(text[i])) return std::nullopt;
  }
  if (text.size() > kMaxOtherMethod) return std::nullopt;
  return 0;
}

RequestHead::RequestHead(std::string_view text, bool allFields, bool crLfOnly, bool codings) {
  // The views are set here, once text_ holds its copy. Lines that end in LF alone are read as if
  // they ended in CR LF, so every reader below sees one form.
  if (!crLfOnly && HasBareLineFeed(text)) {
    longText_ = WithCrLfLineEnds(text);
    text_ = longText_;
  } else if (text.size() <= kInlineText) {
    if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
    text_ = std::string_view(inline_, text.size());
  } else {
    longText_.assign(text);
    text_ = longText_;
  }
  const std::string_view all = text_;
  method = RequestMethod::Get;
  if (all.size() > 4) {
    if (const std::optional<RequestMethod> known = MethodOf(all)) {
      method = *known;
    } else if (const std::size_t other = OtherMethodLength(all).value_or(0); other > 0) {
      method = RequestMethod::Other;
      otherMethod = all.substr(0, other);
    }
  }
  targetStart = method == RequestMethod::Head    ? 5
                : method == RequestMethod::Other ? otherMethod.size() + 1
                                                 : 4;

  line = all.substr(0, RequestLineEnd(all));
  if (targetStart < line.size()) {
    const std::string_view rest = line.substr(targetStart);
    target = rest.substr(0, rest.find(' '));
  }
  const std::size_t lastBlank = line.rfind(' ');
  if (lastBlank != std::string_view::npos && line.substr(lastBlank + 1).starts_with("HTTP/")) {
    version = line.substr(lastBlank + 1);
  }
  // A target in origin form starts with "/"; an absolute one with its scheme.
  std::string_view absoluteHost;
  if (!target.empty() && target.front() != '/') {
    const AbsoluteTarget absolute = SplitAbsoluteTarget(target);
    absoluteTarget = absolute.kind == AbsoluteTarget::Kind::kAbsolute;
    badTarget = absolute.kind == AbsoluteTarget::Kind::kRefused;
    if (absoluteTarget) {
      // The blank ends the path as the version's blank ends it in a request line.
      origin_ = absolute.origin + " ";
      absoluteHost = absolute.authority;
    }
  }
  if (absoluteTarget) {
    path = RequestPathInLine(origin_);
    localPath = RequestToLocalPath(origin_, 0);
  } else {
    path = RequestPathInLine(line);
    localPath = RequestToLocalPath(all, targetStart);
  }

  // Each name costs the pass a little on every line it shares a first letter with, so the names
  // that only some settings use are left out without them.
  static constexpr HeaderNameSet kNames = {"HOST",     "RANGE",     "REFERER",
                                           "IF-NONE-MATCH", "IF-MODIFIED-SINCE", "IF-RANGE",
                                           "CONNECTION"};
  static constexpr HeaderNameSet kAllNames = {
      "HOST",       "RANGE",      "REFERER",    "IF-NONE-MATCH",  "IF-MODIFIED-SINCE",
      "IF-RANGE",   "CONNECTION", "USER-AGENT", "CONTENT-LENGTH", "TRANSFER-ENCODING"};
  static constexpr HeaderNameSet kCodingNames = {"HOST",          "RANGE",
                                                 "REFERER",       "IF-NONE-MATCH",
                                                 "IF-MODIFIED-SINCE", "IF-RANGE",
                                                 "CONNECTION",    "ACCEPT-ENCODING"};
  static constexpr HeaderNameSet kAllCodingNames = {
      "HOST",       "RANGE",      "REFERER",    "IF-NONE-MATCH",  "IF-MODIFIED-SINCE",
      "IF-RANGE",   "CONNECTION", "USER-AGENT", "CONTENT-LENGTH", "TRANSFER-ENCODING",
      "ACCEPT-ENCODING"};
  // The plain reading builds only the slots it fills; compressed answers add the coding field.
  const auto read = [&](const HeaderNameSet& names, std::span<std::string_view* const> slots) {
    // A whole sound head, the usual text, is read and judged in one pass; anything else by the
    // general helpers, which read any text.
    if (ReadSoundHead(all, names, slots)) {
      end = all.size();
      fieldsSound = true;
      return;
    }
    HeaderValues(all, names, slots);
    const std::size_t blank = all.find("\r\n\r\n");
    end = blank == std::string_view::npos ? all.size() : blank + 4;
    fieldsSound = FieldLinesSound(all.substr(0, end));
  };
  if (!codings) {
    std::string_view* const values[] = {&host,          &range,         &referer,      &ifNoneMatch,
                                        &ifModifiedSince, &ifRange,     &connection,   &userAgent,
                                        &contentLength, &transferEncoding};
    read(allFields ? kAllNames : kNames, values);
  } else if (allFields) {
    std::string_view* const values[] = {&host,          &range,         &referer,      &ifNoneMatch,
                                        &ifModifiedSince, &ifRange,     &connection,   &userAgent,
                                        &contentLength, &transferEncoding, &firstCoding_};
    read(kAllCodingNames, values);
  } else {
    std::string_view* const values[] = {&host,        &range,           &referer, &ifNoneMatch,
                                        &ifModifiedSince, &ifRange,     &connection, &firstCoding_};
    read(kCodingNames, values);
  }
  // The pass finds the first field (a view with data, empty or not); a list may be split over
  // several, each to be read.
  if (codings && firstCoding_.data() != nullptr) {
    std::string_view found[kMaxCodingFields];
    const std::size_t count = AllHeaderValues(all.substr(0, end), "ACCEPT-ENCODING", found);
    if (count > 1) moreCodings_.assign(found, found + count);
  }
  // The authority of an absolute target stands for the Host field, which is then ignored.
  if (absoluteTarget) host = absoluteHost;
}

}  // namespace tallowmere
