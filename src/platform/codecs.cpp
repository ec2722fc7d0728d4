#include "platform/codecs.h"

#include <brotli/encode.h>
#define ZLIB_CONST  // input pointers to const bytes, as the bodies are
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tallowmere {

namespace {

// Whole bodies: the levels the clients' own tools use by default, or near it.
constexpr int kGzipLevel = 6;
constexpr int kGzipMemLevel = 8;  // zlib's default
constexpr int kBrotliQuality = 5;
constexpr int kZstdLevel = 3;

// Streams: the smallest settings that still compress a listing well (see StreamCompressor).
constexpr int kStreamGzipWindowBits = 14;
constexpr int kStreamGzipMemLevel = 7;
constexpr int kStreamBrotliQuality = 1;
constexpr int kStreamBrotliWindowBits = 16;
constexpr std::size_t kStreamBrotliBlock = 16 * 1024;
constexpr int kStreamZstdWindowLog = 14;
constexpr int kStreamZstdHashLog = 13;
constexpr int kStreamZstdChainLog = 13;

/// zlib's window bits for gzip framing instead of zlib's own.
constexpr int kGzipFraming = 16;

/// How much output one library call writes at a time, on the caller's stack.
constexpr std::size_t kOutputStep = 16 * 1024;

/// The most input handed to zlib in one call: its counts are 32 bits.
constexpr std::size_t kZlibInputStep = std::size_t{1} << 30;

/// Allocations counted, so a stream can tell what its library holds. Each block carries its size
/// in front, since the libraries free without telling it.
struct CountedMemory {
  std::size_t bytes = 0;
};

constexpr std::size_t kCountHeader = alignof(std::max_align_t);

void* CountedAlloc(void* opaque, std::size_t size) noexcept {
  if (size > SIZE_MAX - kCountHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kCountHeader));
  if (block == nullptr) return nullptr;  // the library reports its own failure
  *reinterpret_cast<std::size_t*>(block) = size;
  static_cast<CountedMemory*>(opaque)->bytes += size;
  return block + kCountHeader;
}

void CountedFree(void* opaque, void* address) noexcept {
  if (address == nullptr) return;
  auto* block = static_cast<unsigned char*>(address) - kCountHeader;
  static_cast<CountedMemory*>(opaque)->bytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size) noexcept {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return CountedAlloc(opaque, std::size_t{items} * size);
}

void ZlibFree(voidpf opaque, voidpf address) noexcept { CountedFree(opaque, address); }

/// Runs deflate with `flush` over what `stream` holds as input, appending its output to `out`:
/// until the input is taken (Z_NO_FLUSH) or the stream has ended (Z_FINISH). False on failure.
bool RunDeflate(z_stream& stream, int flush, std::string& out) {
  unsigned char step[kOutputStep];
  while (true) {
    stream.next_out = step;
    stream.avail_out = sizeof step;
    const int result = deflate(&stream, flush);
    out.append(reinterpret_cast<const char*>(step), sizeof step - stream.avail_out);
    if (result == Z_STREAM_END) return flush == Z_FINISH;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    const bool roomLeft = stream.avail_out != 0;
    if (flush != Z_FINISH && stream.avail_in == 0 && roomLeft) return true;
    // With room left and nothing it could do, deflate would only say so again.
    if (result == Z_BUF_ERROR && roomLeft) return false;
  }
}

/// Feeds `input` to `stream` in steps zlib can count, with `flush` on the last step.
bool FeedDeflate(z_stream& stream, std::string_view input, int flush, std::string& out) {
  do {
    const std::size_t step = std::min(input.size(), kZlibInputStep);
    stream.next_in = reinterpret_cast<const Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(step);
    input.remove_prefix(step);
    if (!RunDeflate(stream, input.empty() ? flush : Z_NO_FLUSH, out)) return false;
  } while (!input.empty());
  return true;
}

std::optional<std::string> GzipWhole(std::string_view body) {
  CountedMemory memory;
  z_stream stream{};
  stream.zalloc = ZlibAlloc;
  stream.zfree = ZlibFree;
  stream.opaque = &memory;
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, MAX_WBITS + kGzipFraming, kGzipMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(body.size() / 3 + 64);
  const bool done = FeedDeflate(stream, body, Z_FINISH, out);
  deflateEnd(&stream);  // its result tells nothing once the stream has ended or failed
  if (!done) return std::nullopt;
  return out;
}

/// The smallest brotli window that holds `size` bytes (a window is 2^bits less 16), at most the
/// library's default: a larger one would only take memory, from the encoder and the client.
int BrotliWindowFor(std::size_t size) noexcept {
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_DEFAULT_WINDOW && (std::size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

std::optional<std::string> BrotliWhole(std::string_view body) {
  std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
  if (size == 0) return std::nullopt;  // too large for the library to bound
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(kBrotliQuality, BrotliWindowFor(body.size()), BROTLI_MODE_GENERIC,
                             body.size(), reinterpret_cast<const uint8_t*>(body.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> ZstdWhole(std::string_view body) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (!ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kZstdLevel)) &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1))) {
    std::string compressed(ZSTD_compressBound(body.size()), '\0');
    const std::size_t size = ZSTD_compress2(context, compressed.data(), compressed.size(),
                                            body.data(), body.size());
    if (!ZSTD_isError(size)) {
      compressed.resize(size);
      out = std::move(compressed);
    }
  }
  ZSTD_freeCCtx(context);
  return out;
}

}  // namespace

std::optional<std::string> CompressWhole(ContentCoding coding, std::string_view body) {
  switch (coding) {
    case ContentCoding::Gzip: return GzipWhole(body);
    case ContentCoding::Brotli: return BrotliWhole(body);
    case ContentCoding::Zstd: return ZstdWhole(body);
    case ContentCoding::Identity: break;
  }
  return std::nullopt;
}

/// One stream's library state; each coding its own.
class StreamCompressor::Coder {
 public:
  virtual ~Coder() = default;
  /// Whether the library took its settings and can start.
  virtual bool Started() const noexcept = 0;
  virtual bool Append(std::string_view piece, std::string& out) = 0;
  virtual bool Finish(std::string& out) = 0;
  virtual std::size_t MemoryBytes() const noexcept = 0;
};

namespace {

class GzipCoder final : public StreamCompressor::Coder {
 public:
  GzipCoder() noexcept {
    stream_.zalloc = ZlibAlloc;
    stream_.zfree = ZlibFree;
    stream_.opaque = &memory_;
    started_ = deflateInit2(&stream_, kGzipLevel, Z_DEFLATED,
                            kStreamGzipWindowBits + kGzipFraming, kStreamGzipMemLevel,
                            Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipCoder() override {
    if (started_) deflateEnd(&stream_);  // freeing only; a stream cut short reports an error
  }
  bool Started() const noexcept override { return started_; }
  bool Append(std::string_view piece, std::string& out) override {
    return piece.empty() || FeedDeflate(stream_, piece, Z_NO_FLUSH, out);
  }
  bool Finish(std::string& out) override { return FeedDeflate(stream_, {}, Z_FINISH, out); }
  std::size_t MemoryBytes() const noexcept override { return memory_.bytes; }

 private:
  CountedMemory memory_;
  z_stream stream_{};
  bool started_ = false;
};

/// Brotli's fast qualities compress each call's input on its own, so pieces are staged into
/// blocks first: a listing's lines alone would compress to almost nothing.
class BrotliCoder final : public StreamCompressor::Coder {
 public:
  BrotliCoder() {
    state_ = BrotliEncoderCreateInstance(CountedAlloc, CountedFree, &memory_);
    if (state_ == nullptr) return;
    if (!BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, kStreamBrotliQuality) ||
        !BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, kStreamBrotliWindowBits)) {
      BrotliEncoderDestroyInstance(state_);
      state_ = nullptr;
      return;
    }
    staged_.reserve(kStreamBrotliBlock);
  }
  ~BrotliCoder() override {
    if (state_ != nullptr) BrotliEncoderDestroyInstance(state_);
  }
  bool Started() const noexcept override { return state_ != nullptr; }
  bool Append(std::string_view piece, std::string& out) override {
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), kStreamBrotliBlock - staged_.size());
      staged_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (staged_.size() == kStreamBrotliBlock) {
        if (!Push(BROTLI_OPERATION_PROCESS, out)) return false;
      }
    }
    return true;
  }
  bool Finish(std::string& out) override { return Push(BROTLI_OPERATION_FINISH, out); }
  std::size_t MemoryBytes() const noexcept override {
    return memory_.bytes + staged_.capacity();
  }

 private:
  /// Hands the staged block to the encoder with `operation` and appends what it gives.
  bool Push(BrotliEncoderOperation operation, std::string& out) {
    std::size_t availableIn = staged_.size();
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(staged_.data());
    uint8_t step[kOutputStep];
    while (true) {
      std::size_t availableOut = sizeof step;
      uint8_t* nextOut = step;
      if (!BrotliEncoderCompressStream(state_, operation, &availableIn, &nextIn, &availableOut,
                                       &nextOut, nullptr)) {
        return false;
      }
      out.append(reinterpret_cast<const char*>(step), sizeof step - availableOut);
      const bool done = operation == BROTLI_OPERATION_FINISH
                            ? BrotliEncoderIsFinished(state_) != 0
                            : availableIn == 0 && !BrotliEncoderHasMoreOutput(state_);
      if (done) break;
    }
    staged_.clear();
    return true;
  }

  CountedMemory memory_;
  BrotliEncoderState* state_ = nullptr;
  std::string staged_;
};

class ZstdCoder final : public StreamCompressor::Coder {
 public:
  ZstdCoder() noexcept {
    context_ = ZSTD_createCCtx();
    if (context_ == nullptr) return;
    const std::pair<ZSTD_cParameter, int> settings[] = {
        {ZSTD_c_compressionLevel, kZstdLevel}, {ZSTD_c_windowLog, kStreamZstdWindowLog},
        {ZSTD_c_hashLog, kStreamZstdHashLog},  {ZSTD_c_chainLog, kStreamZstdChainLog},
        {ZSTD_c_checksumFlag, 1},
    };
    for (const auto& [parameter, value] : settings) {
      if (ZSTD_isError(ZSTD_CCtx_setParameter(context_, parameter, value))) {
        ZSTD_freeCCtx(context_);
        context_ = nullptr;
        return;
      }
    }
  }
  ~ZstdCoder() override { ZSTD_freeCCtx(context_); }  // null is fine
  bool Started() const noexcept override { return context_ != nullptr; }
  bool Append(std::string_view piece, std::string& out) override {
    ZSTD_inBuffer input{piece.data(), piece.size(), 0};
    while (input.pos < input.size) {
      if (!Run(input, ZSTD_e_continue, out)) return false;
    }
    return true;
  }
  bool Finish(std::string& out) override {
    ZSTD_inBuffer input{nullptr, 0, 0};
    return Run(input, ZSTD_e_end, out);
  }
  std::size_t MemoryBytes() const noexcept override { return ZSTD_sizeof_CCtx(context_); }

 private:
  /// One compression step with `directive`, repeated until the frame ends (ZSTD_e_end) or the
  /// output it had room for is written; false on failure.
  bool Run(ZSTD_inBuffer& input, ZSTD_EndDirective directive, std::string& out) {
    unsigned char step[kOutputStep];
    while (true) {
      ZSTD_outBuffer output{step, sizeof step, 0};
      const std::size_t left = ZSTD_compressStream2(context_, &output, &input, directive);
      if (ZSTD_isError(left)) return false;
      out.append(reinterpret_cast<const char*>(step), output.pos);
      if (directive == ZSTD_e_end ? left == 0 : output.pos < output.size) return true;
    }
  }

  ZSTD_CCtx* context_ = nullptr;
};

}  // namespace

StreamCompressor::StreamCompressor() noexcept = default;
StreamCompressor::~StreamCompressor() = default;
StreamCompressor::StreamCompressor(StreamCompressor&& other) noexcept = default;
StreamCompressor& StreamCompressor::operator=(StreamCompressor&& other) noexcept = default;

bool StreamCompressor::Begin(ContentCoding coding) {
  coder_.reset();
  std::unique_ptr<Coder> coder;
  switch (coding) {
    case ContentCoding::Gzip: coder = std::make_unique<GzipCoder>(); break;
    case ContentCoding::Brotli: coder = std::make_unique<BrotliCoder>(); break;
    case ContentCoding::Zstd: coder = std::make_unique<ZstdCoder>(); break;
    case ContentCoding::Identity: return false;
  }
  if (!coder->Started()) return false;
  coder_ = std::move(coder);
  return true;
}

bool StreamCompressor::Append(std::string_view piece, std::string& out) {
  if (coder_ == nullptr) return false;
  if (coder_->Append(piece, out)) return true;
  coder_.reset();
  return false;
}

bool StreamCompressor::Finish(std::string& out) {
  if (coder_ == nullptr) return false;
  const bool finished = coder_->Finish(out);
  coder_.reset();
  return finished;
}

std::size_t StreamCompressor::MemoryBytes() const noexcept {
  return coder_ == nullptr ? 0 : coder_->MemoryBytes();
}

}  // namespace tallowmere
