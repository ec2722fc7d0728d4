#pragma once
// A request target in absolute form ("http://host:port/path?q"), as a proxy would send it and as
// every server must take it: split into the authority that stands for the Host value and the
// origin form the rest of the server reads. Pure: looks at the target alone, never allocates but
// for the origin form it gives.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowmere {

/// The most bytes an authority may hold: a host name of 253, a bracketed IPv6 literal with a
/// zone, a port, and room to spare; anything longer is no host a server would answer for.
inline constexpr std::size_t kMaxAuthorityBytes = 512;

/// What a request target is, read as an absolute form.
struct AbsoluteTarget {
  enum class Kind {
    kNotAbsolute,  // no "http://" or "https://" in front: the target stands as it is
    kAbsolute,     // split: `authority` and `origin` hold the parts
    kRefused,      // absolute, but its authority names no host to answer for: a 400
  };
  Kind kind = Kind::kNotAbsolute;
  bool https = false;          // the scheme was https
  std::string_view authority;  // host and port as written, a view into the target
  std::string origin;          // "/path?q"; "/" (before any "?q") when the target has no path
};

/// `target` read as an absolute form: the scheme "http" or "https" in any case, "://", then the
/// authority up to the first "/", "?" or "#". An authority that is empty, has no host before its
/// port (":8080", "[]"), holds user information ("user@host"), opens a bracket it never closes
/// or is longer than kMaxAuthorityBytes is refused. Any other scheme is not an absolute form
/// this server takes, and comes back as kNotAbsolute.
/// The authority is a view into `target`, which must outlive it.
AbsoluteTarget SplitAbsoluteTarget(std::string_view target);
/// A literal lives as long as the program.
inline AbsoluteTarget SplitAbsoluteTarget(const char* target) {
  return SplitAbsoluteTarget(std::string_view(target));
}
/// A temporary target would be gone before its authority is read.
AbsoluteTarget SplitAbsoluteTarget(std::string&&) = delete;

}  // namespace tallowmere
