// Which content types and body sizes are compressed, over tables of types as mime.dat holds them.

#include "http/compressible.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tallowmere {
namespace {

struct TypeCase {
  std::string_view contentType;
  bool compressible;
};

TEST(CompressibleTypeTest, TableOfContentTypes) {
  const TypeCase cases[] = {
      // Text of every kind, with or without parameters, in any case.
      {"text/html", true},
      {"text/html; charset=utf-8", true},  // a listing's type
      {"text/css; charset=utf-8", true},
      {"text/plain", true},
      {"text/javascript", true},
      {"text/csv", true},
      {"TEXT/HTML", true},
      {"Text/Plain;charset=utf-8", true},
      {"  text/markdown  ; charset=utf-8", true},
      // JavaScript, JSON, XML, SVG and WebAssembly.
      {"application/javascript", true},
      {"application/x-javascript", true},
      {"application/ecmascript", true},
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", true},
      {"application/ld+json", true},
      {"application/manifest+json", true},
      {"application/xml", true},
      {"application/rss+xml", true},
      {"application/atom+xml", true},
      {"application/xhtml+xml", true},
      {"image/svg+xml", true},
      {"IMAGE/SVG+XML; charset=utf-8", true},
      {"application/wasm", true},
      // Already compressed, or not text.
      {"image/png", false},
      {"image/jpeg", false},
      {"image/gif", false},
      {"image/webp", false},
      {"font/woff2", false},
      {"application/octet-stream", false},
      {"application/zip", false},
      {"application/gzip", false},
      {"application/pdf", false},
      {"video/mp4", false},
      {"audio/mpeg", false},
      // Near misses and text that is no media type.
      {"application/jsonx", false},
      {"application/json5", false},
      {"application/xml-dtd", false},
      {"application/wasm-module", false},
      {"image/svg", false},
      {"application/x-json+", false},
      {"texts/html", false},
      {"tex/html", false},
      {"application/javascript2", false},
      {"text", false},
      {"text/", false},
      {"/html", false},
      {"", false},
      {";charset=utf-8", false},
      {"*/*", false},
      {"charset=utf-8; text/html", false},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(CompressibleType(c.contentType), c.compressible) << c.contentType;
  }
}

TEST(CompressibleSizeTest, FromTwoHundredFiftySixBytesToFourMebibytes) {
  const std::pair<int64_t, bool> cases[] = {
      {-1, false},
      {0, false},
      {255, false},
      {256, true},
      {64 * 1024, true},
      {(int64_t{4} << 20), true},
      {(int64_t{4} << 20) + 1, false},
      {int64_t{5} << 30, false},
  };
  for (const auto& [size, compressible] : cases) {
    EXPECT_EQ(CompressibleSize(size), compressible) << size;
  }
}

}  // namespace
}  // namespace tallowmere
