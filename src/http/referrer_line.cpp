#include "http/referrer_line.h"

#include "platform/ascii_bytes.h"
#include "http/log_text.h"

namespace tallowmere {

std::optional<std::string> ReferrerLogLine(std::string_view Domain, std::string_view host,
                                           std::string_view local, std::string_view Referer,
                                           std::string_view date, std::string_view time) {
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

  const std::string from = UpperAscii(referrer.substr(0, referrer.find('/')));
  if (from.empty() || from == Domain) return std::nullopt;

  std::string line(date);
  line += ':';
  line += time;
  line += "->";
  AppendEscapedForLog(line, host);
  line += '\\';
  AppendEscapedKeepingBackslashes(line, local);
  line += "   FROM   ";
  line += EscapeForLog(referrer);
  return line;
}

}  // namespace tallowmere
