#include "http/referrer_line.h"

#include "generics/log_text.h"
#include "generics/request_text.h"

namespace tallowmere {

std::optional<std::string> ReferrerLogLine(std::string_view Domain, std::string_view FileName,
                                           std::string_view HTTPRequest, const LocalDateTime& now) {
  // The first seven characters are taken for "http://" whatever they are; a referrer with a
  // scheme of another length is therefore read with a wrong host, usually an empty one.
  constexpr std::size_t kSchemeLength = 7;
  constexpr std::size_t kMaxReferrer = 100000;
  const std::string value = HeaderValue(HTTPRequest, "REFERER");
  if (value.size() <= kSchemeLength) return std::nullopt;
  const std::string_view referrer = std::string_view(value).substr(kSchemeLength, kMaxReferrer);

  const std::string host = UpperAscii(referrer.substr(0, referrer.find('/')));
  if (host.empty() || host == Domain) return std::nullopt;

  std::string line = now.date;
  line += ':';
  line += now.time;
  line += "->";
  line += EscapeControlBytes(FileName);
  line += "   FROM   ";
  line += EscapeControlBytes(referrer);
  return line;
}

}  // namespace tallowmere
