/*
 * Splits the text of a request into its method, target, version, paths and a few header values.
 * The method comes first, as it fixes where the target starts; what the text lacks on its first
 * line leaves its field as constructed, so a cut-off request still gives a result.
 */
#include "generics/request_head.h"

#include <algorithm>

#include "generics/request_text.h"

namespace tallowmere {

// GET is told by its first three letters alone, HEAD only with the blank after it.
std::optional<RequestMethod> MethodOf(std::string_view text) noexcept {
  auto is = [&text](std::size_t at, char upper) {
    return at < text.size() && UpperAsciiByte(text[at]) == upper;
  };
  if (is(0, 'G') && is(1, 'E') && is(2, 'T')) return RequestMethod::Get;
  if (is(0, 'H') && is(1, 'E') && is(2, 'A') && is(3, 'D') && text.size() > 4 && text[4] == ' ') {
    return RequestMethod::Head;
  }
  return std::nullopt;
}

RequestHead ReadRequestHead(std::string_view text) {
  RequestHead request;
  request.method = text.size() > 4 ? MethodOf(text).value_or(RequestMethod::Get)
                                   : RequestMethod::Get;
  request.targetStart = request.method == RequestMethod::Head ? 5 : 4;

  const std::string_view line = text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
  // substr throws when it starts past the end, so a line too short for a target skips this.
  if (request.targetStart < line.size()) {
    const std::string_view rest = line.substr(request.targetStart);
    request.target = rest.substr(0, rest.find(' '));
  }
  // Searched from the end, so a blank inside the target does no harm: "GET /a b HTTP/1.1" gives
  // target "/a" and version "HTTP/1.1".
  const std::size_t lastBlank = line.rfind(' ');
  if (lastBlank != std::string_view::npos && line.substr(lastBlank + 1).starts_with("HTTP/")) {
    request.version = line.substr(lastBlank + 1);
  }
  request.path = RequestPath(text);
  request.localPath = RequestToLocalPath(text, request.targetStart);

  // Names and values are paired by position; keep both lists in the same order.
  static constexpr std::string_view kNames[] = {
      "HOST", "RANGE", "REFERER", "IF-NONE-MATCH", "IF-MODIFIED-SINCE", "IF-RANGE", "CONNECTION"};
  std::string* const values[] = {&request.host,        &request.range,
                                 &request.referer,     &request.ifNoneMatch,
                                 &request.ifModifiedSince, &request.ifRange,
                                 &request.connection};
  HeaderValues(text, kNames, values);

  // One past the blank line: for "GET / HTTP/1.1\r\n\r\n" it is found at 14 and end is 18. Without
  // one, the whole text counts as head.
  const std::size_t blank = text.find("\r\n\r\n");
  request.end = blank == std::string_view::npos ? text.size() : blank + 4;
  return request;
}

}  // namespace tallowmere
