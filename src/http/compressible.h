#pragma once
// Which answers are worth compressing: text-like media types, and bodies neither too small to
// gain nor too large to hold in memory. Pure: reads only the text it is given.

#include <cstdint>
#include <string_view>

namespace tallowmere {

/// The smallest body worth compressing: below it the coding's framing eats the gain.
inline constexpr int64_t kCompressMinBytes = 256;
/// The largest body compressed: it is compressed whole, in memory, once per version.
inline constexpr int64_t kCompressMaxBytes = int64_t{4} << 20;

/// Whether `contentType` as configured ("text/css; charset=utf-8") names a type that compresses:
/// text/*, JavaScript, JSON and +json, XML and +xml (SVG among them), WebAssembly. The media type
/// is compared without regard to case; its parameters do not count. A directory listing is
/// text/html, so it is one.
bool CompressibleType(std::string_view contentType) noexcept;

/// Whether a body of `size` bytes is worth compressing: kCompressMinBytes to kCompressMaxBytes.
constexpr bool CompressibleSize(int64_t size) noexcept {
  return size >= kCompressMinBytes && size <= kCompressMaxBytes;
}

}  // namespace tallowmere
