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

}  // namespace tallowmere
