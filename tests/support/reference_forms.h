#pragma once
// The plain forms of helpers whose work the server now does another way (a view, a fixed
// buffer, an index, a resolved path): tests and fuzzers check the server's code against them and
// read its results through them. Test code only: nothing in src/ may call these.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallowmere {

/// The target's path as the client wrote it (RequestPathView), as a string of its own.
std::string RequestPath(std::string_view request);

/// The characters of `FFName` before its first NUL, looking only at positions 1 to length - 1
/// (FFN2STRView), as a string of its own.
std::string FFN2STR(std::string_view FFName);

/// The decoded local path of `request` from `start` (RequestToLocalPath), walked one byte at a
/// time as the server once did, with no runs taken whole.
std::string LocalPathByteByByte(std::string_view request, std::size_t start);

/// `unixSeconds` as an IMF-fixdate (WriteHttpDate), as a string of its own.
std::string HttpDate(int64_t unixSeconds);

/// The content type for `Extension` by the walk of the MIME table as loaded: the first entry
/// whose extension matches without regard to case, else the last entry before the first one
/// with an empty type; an empty table gives "application/octet-stream". The server's MIME index
/// must answer every extension as this walk does.
std::string LookupMimeType(std::span<const std::string> MimeExtensions,
                           std::span<const std::string> MimeTypes, std::string_view Extension);

}  // namespace tallowmere
