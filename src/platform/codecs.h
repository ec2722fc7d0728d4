#pragma once
// Bodies compressed with the system's zlib, brotli and zstd: a whole body in one call, or a body
// made in pieces (a listing) as a stream of bounded memory. Only compresses: decoding is the
// client's business. Never throws from the libraries; every failure is a return value.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/content_coding.h"

namespace tallowmere {

/// `body` compressed whole in `coding`: gzip at level 6 in gzip framing (header, CRC-32 and
/// length), brotli at quality 5 with a window no larger than the body needs, zstd at level 3
/// with its checksum. Nothing for Identity, or when the library fails. Besides the result, the
/// call takes for its own time about 260 KiB for gzip, 1.3 MiB for zstd, and for brotli 3.5 MiB
/// on a 300 KiB body up to 21 MiB on a 4 MiB one: work for a worker, not for the loop.
std::optional<std::string> CompressWhole(ContentCoding coding, std::string_view body);

/// The most memory one stream's coder holds, whatever it is fed (the promise StreamCompressor's
/// settings keep; see MemoryBytes).
inline constexpr std::size_t kStreamMemoryBound = 256 * 1024;

/// A body compressed as it is made, piece by piece, so a listing need not be held whole. Every
/// compressed listing under way holds one, so the settings keep memory low before ratio: gzip
/// level 6 with a 16 KiB window and memLevel 7 (133 KiB), zstd level 3 with a 16 KiB window
/// and tables of 8192 entries (197 KiB), brotli quality 1 over staged blocks of 16 KiB
/// (118 KiB). Brotli at quality 2 or more needs 570 KiB at any window, quality 5 1.8 MiB. A
/// listing then comes out at about 7% of its size in zstd, 8% in gzip and 9% in brotli. Used by
/// one thread at a time.
class StreamCompressor {
 public:
  StreamCompressor() noexcept;
  ~StreamCompressor();
  StreamCompressor(StreamCompressor&& other) noexcept;
  StreamCompressor& operator=(StreamCompressor&& other) noexcept;
  StreamCompressor(const StreamCompressor&) = delete;
  StreamCompressor& operator=(const StreamCompressor&) = delete;

  /// Starts a body in `coding`, dropping any body begun before; false for Identity or when the
  /// library cannot start one.
  bool Begin(ContentCoding coding);
  /// Takes the next `piece` of the body and appends to `out` what compressed bytes are ready
  /// (often none: the coder holds input until it has a block); false when no body is under way
  /// or the library failed, which ends the body.
  bool Append(std::string_view piece, std::string& out);
  /// Ends the body: appends to `out` the rest of it, the coding's trailer included; false when
  /// no body is under way or the library failed. Either way the coder's memory is let go.
  bool Finish(std::string& out);
  /// Whether a body is begun and not yet finished.
  bool Active() const noexcept { return coder_ != nullptr; }
  /// The bytes the coder holds now (its tables, window and staged input); 0 when none is active.
  std::size_t MemoryBytes() const noexcept;

  /// The library's side of one stream (defined with the codecs).
  class Coder;

 private:
  std::unique_ptr<Coder> coder_;
};

}  // namespace tallowmere
