#include "http/referrer_line.h"

#include "http/ascii_bytes.h"
#include "http/log_text.h"

namespace tallowmere {

std::optional<std::string> ReferrerLogLine(std::string_view Domain, std::string_view FileName,
                                           std::string_view Referer, const LocalDateTime& now) {
  // Seven characters are taken for "http://" whatever they are, unless the referrer begins with
  // "https://": a referrer with a scheme of another length is read with a wrong host, usually an
  // empty one, and is not logged.
  constexpr std::string_view kSecure = "https://";
  constexpr std::size_t kMaxReferrer = 100000;
  const bool secure = Referer.size() >= kSecure.size() &&
                      EqualsIgnoringCase(Referer.substr(0, kSecure.size()), kSecure);
  const std::size_t schemeLength = secure ? kSecure.size() : 7;
  if (Referer.size() <= schemeLength) return std::nullopt;
  const std::string_view referrer = Referer.substr(schemeLength, kMaxReferrer);

  const std::string host = UpperAscii(referrer.substr(0, referrer.find('/')));
  if (host.empty() || host == Domain) return std::nullopt;

  std::string line = now.date;
  line += ':';
  line += now.time;
  line += "->";
  line += EscapeForLog(FileName);
  line += "   FROM   ";
  line += EscapeForLog(referrer);
  return line;
}

}  // namespace tallowmere
