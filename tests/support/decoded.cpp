/*
 * Decodes whole compressed bodies with zlib, brotli and zstd, so that compressed output can be
 * compared with its source. Each decoder gets the entire body at once and loops over a 16 KiB step
 * buffer, appending what each call produced. A result is given only if the decoder reached its end
 * marker and used up the input, so cut, damaged or overlong bodies all give nothing. Decode picks
 * the decoder by coding.
 */
#include "support/decoded.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>

namespace tallowmere::testing {

std::optional<std::string> Gunzip(std::string_view body) {
  z_stream stream{};
  if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK) return std::nullopt;  // gzip only
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string out;
  int result = Z_OK;
  // On a cut body inflate runs out of input and returns Z_BUF_ERROR, which ends the loop as an
  // error does.
  while (result == Z_OK) {
    unsigned char step[16384];
    stream.next_out = step;
    stream.avail_out = sizeof step;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(step), sizeof step - stream.avail_out);
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole ? std::optional<std::string>(out) : std::nullopt;
}

std::optional<std::string> Unbrotli(std::string_view body) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t availableIn = body.size();
  const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(body.data());
  std::string out;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // No input is ever added, so a request for more means the stream is cut, and the loop ends
  // there.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t step[16384];
    std::size_t availableOut = sizeof step;
    uint8_t* nextOut = step;
    result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut,
                                           nullptr);
    out.append(reinterpret_cast<char*>(step), sizeof step - availableOut);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || availableIn != 0) return std::nullopt;
  return out;
}

std::optional<std::string> Unzstd(std::string_view body) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer input{body.data(), body.size(), 0};
  std::string out;
  // Any nonzero value that is no error code lets the loop start; zero later means the frame is
  // complete and flushed.
  std::size_t left = 1;
  while (left != 0 && !ZSTD_isError(left)) {
    char step[16384];
    ZSTD_outBuffer output{step, sizeof step, 0};
    left = ZSTD_decompressStream(context, &output, &input);
    out.append(step, output.pos);
    if (left != 0 && input.pos == input.size && output.pos == 0) break;  // cut short
  }
  ZSTD_freeDCtx(context);
  if (left != 0 || input.pos != input.size) return std::nullopt;
  return out;
}

std::optional<std::string> Decode(ContentCoding coding, std::string_view body) {
  switch (coding) {
    case ContentCoding::Brotli: return Unbrotli(body);
    case ContentCoding::Zstd: return Unzstd(body);
    case ContentCoding::Gzip: return Gunzip(body);
    // Identity falls out of the switch to the plain copy below.
    case ContentCoding::Identity: break;
  }
  return std::string(body);
}

}  // namespace tallowmere::testing
