#include "http/absolute_target.h"

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// Whether `text` begins with `prefix` when ASCII letters are compared without regard to case.
bool StartsIgnoringCase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

/// Whether `authority` names a host: something before the port, a bracketed literal closed and
/// not empty, and no user information, which a client must never send to a server.
bool NamesAHost(std::string_view authority) noexcept {
  if (authority.empty() || authority.size() > kMaxAuthorityBytes) return false;
  if (authority.find('@') != std::string_view::npos) return false;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close != std::string_view::npos && close > 1;
  }
  return authority.front() != ':';
}

}  // namespace

AbsoluteTarget SplitAbsoluteTarget(std::string_view target) {
  AbsoluteTarget split;
  std::size_t schemeBytes = 0;
  if (StartsIgnoringCase(target, "http://")) {
    schemeBytes = 7;
  } else if (StartsIgnoringCase(target, "https://")) {
    schemeBytes = 8;
    split.https = true;
  } else {
    return split;
  }
  const std::string_view rest = target.substr(schemeBytes);
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (!NamesAHost(authority)) {
    split.kind = AbsoluteTarget::Kind::kRefused;
    return split;
  }
  split.kind = AbsoluteTarget::Kind::kAbsolute;
  split.authority = authority;
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // A target without a path asks for the root, its query kept ("http://h?q" is "/?q").
  if (!tail.starts_with('/')) split.origin = "/";
  split.origin.append(tail);
  return split;
}

}  // namespace tallowmere
