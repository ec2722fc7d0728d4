#pragma once
// Bodies decoded with the libraries' own decoders, so a test can tell that what the server
// compressed comes back byte for byte. Test code only: the server never decodes.

#include <optional>
#include <string>
#include <string_view>

#include "platform/content_coding.h"

namespace tallowmere::testing {

/// `body` decoded as a gzip member, trailer checked; nothing when it is not exactly one.
std::optional<std::string> Gunzip(std::string_view body);
/// `body` decoded as one brotli stream; nothing when it is not exactly one.
std::optional<std::string> Unbrotli(std::string_view body);
/// `body` decoded as one zstd frame, checksum checked; nothing when it is not exactly one.
std::optional<std::string> Unzstd(std::string_view body);
/// `body` decoded from `coding` (Identity: as it is).
std::optional<std::string> Decode(ContentCoding coding, std::string_view body);

}  // namespace tallowmere::testing
