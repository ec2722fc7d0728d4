/*
 * Gives string copies of the server's path, name and date helpers, and plain reference walks for
 * the content type and the local path. The three short functions only copy what the server's
 * helper returns or writes; the two walks work out the answer themselves, one table entry or one
 * byte at a time. Nothing is kept between calls.
 */
#include "support/reference_forms.h"

#include <algorithm>

#include "platform/ascii_bytes.h"
#include "http/http_date.h"
#include "http/request_text.h"
#include "http/listing_html.h"

namespace tallowmere {

std::string RequestPath(std::string_view request) { return std::string(RequestPathView(request)); }

std::string FFN2STR(std::string_view FFName) { return std::string(FFN2STRView(FFName)); }

std::string HttpDate(int64_t unixSeconds) {
  char text[kHttpDateLength];
  WriteHttpDate(unixSeconds, text);
  return std::string(text, kHttpDateLength);
}

std::string LookupMimeType(std::span<const std::string> MimeExtensions,
                           std::span<const std::string> MimeTypes, std::string_view Extension) {
  static constexpr std::string_view kNoType = "application/octet-stream";
  const std::size_t count = std::min(MimeExtensions.size(), MimeTypes.size());
  if (count == 0) return std::string(kNoType);

  std::size_t i = 0;
  // The last entry is never compared: with three entries the walk ends at i = 2 at the latest, and
  // that entry answers for an unknown extension.
  while (i + 1 < count && !MimeTypes[i].empty() &&
         !EqualsIgnoringCase(MimeExtensions[i], Extension)) {
    ++i;
  }

  if (MimeTypes[i].empty()) {
    if (i == 0) return std::string(kNoType);  // an empty table has no default of its own
    --i;
  }
  return MimeTypes[i];
}

std::string LocalPathByteByByte(std::string_view request, std::size_t start) {
  const std::size_t length = request.size();
  std::string result;
  auto keep = [&result](char c) {
    if (result.empty() && c != '\\') result.push_back('\\');
    if (c == '.' && result.back() == '.') return;
    result.push_back(c);
  };
  for (std::size_t i = start; i + 1 < length; ++i) {
    const char c = request[i];
    if (c == '?' || c == ' ') break;
    if (c == '%') {
      const std::string_view none;
      const int high = HexDigitValue(i + 1 < length ? request.substr(i + 1, 1) : none);
      const int low = HexDigitValue(i + 2 < length ? request.substr(i + 2, 1) : none);
      keep(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '/') {
      keep('\\');
    } else if (c == '.') {
      // Of a run of dots only the last is kept, so "a..b" gives "\a.b"; keep also drops a dot
      // after a dot, which covers those decoded from %2E.
      if (i + 1 >= length || request[i + 1] != '.') keep('.');
    } else {
      keep(c);
    }
  }
  return result;
}

}  // namespace tallowmere
