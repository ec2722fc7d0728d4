// The codecs, checked with the libraries' own decoders: whole bodies and streams fed in uneven
// pieces come back byte for byte, gzip has its real framing, a stream's memory stays within its
// bound, and a stream used out of turn says so.

#include "platform/codecs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/coding_print.h"
#include "support/decoded.h"

namespace tallowmere {
namespace {

using testing::Decode;
using testing::Gunzip;
using testing::Unbrotli;
using testing::Unzstd;

constexpr ContentCoding B = ContentCoding::Brotli;
constexpr ContentCoding Z = ContentCoding::Zstd;
constexpr ContentCoding G = ContentCoding::Gzip;

/// A directory listing of `entries` lines, as the server writes them.
std::string Listing(int entries) {
  std::mt19937 random(7);
  std::string page = "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: /photos/</H1>\r\n<HR>\r\n";
  for (int i = 0; i < entries; ++i) {
    const std::string name = "IMG_" + std::to_string(random() % 10000) + ".jpg";
    page += "<BR><A HREF=\"" + name + "\"><IMG SRC=\"/?WS=Binary.gif\" BORDER=0>" + name +
            "</A>\r\n";
  }
  return page + "</BODY>\r\n</HTML>";
}

/// `size` bytes that do not compress.
std::string Noise(std::size_t size) {
  std::mt19937 random(11);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return noise;
}

/// Bodies every coding must carry unchanged.
struct Body {
  std::string name;
  std::string bytes;
};

std::vector<Body> Bodies() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"binary", std::string("\0\xff\r\n\0\x1f\x8b", 7)},
      {"listing", Listing(20000)},
      {"noise", Noise(300 * 1024)},
  };
}

TEST(CompressWholeTest, EveryCodingRoundTripsEveryBody) {
  for (const ContentCoding coding : kCompressedCodings) {
    for (const Body& body : Bodies()) {
      const std::optional<std::string> compressed = CompressWhole(coding, body.bytes);
      ASSERT_TRUE(compressed) << coding << " " << body.name;
      EXPECT_EQ(Decode(coding, *compressed), body.bytes) << coding << " " << body.name;
      if (body.name == "listing") {
        EXPECT_LT(compressed->size(), body.bytes.size() / 8) << coding;
      }
    }
  }
  EXPECT_FALSE(CompressWhole(ContentCoding::Identity, "text"));
}

TEST(CompressWholeTest, GzipHasTheRealFramingWithTheBodysCrcAndLength) {
  const std::string body = Listing(100);
  const std::string gz = CompressWhole(G, body).value_or("");
  ASSERT_GE(gz.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(static_cast<unsigned char>(gz[2]), 8);  // deflate
  auto le32 = [&](std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(gz[at + i]);
    return value;
  };
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                          static_cast<uInt>(body.size()));
  EXPECT_EQ(le32(gz.size() - 8), static_cast<uint32_t>(crc));
  EXPECT_EQ(le32(gz.size() - 4), static_cast<uint32_t>(body.size()));
}

/// `body` sent through a stream in `coding`, cut into pieces of the sizes in `cuts` in turn;
/// the compressed bytes, or nothing when a call failed. `peak` gets the most memory seen.
std::optional<std::string> Stream(ContentCoding coding, std::string_view body,
                                  const std::vector<std::size_t>& cuts, std::size_t* peak) {
  StreamCompressor stream;
  if (!stream.Begin(coding)) return std::nullopt;
  std::string out;
  std::size_t at = 0;
  for (std::size_t turn = 0; at < body.size(); ++turn) {
    const std::size_t take = std::min(cuts[turn % cuts.size()], body.size() - at);
    if (!stream.Append(body.substr(at, take), out)) return std::nullopt;
    at += take;
    if (peak != nullptr) *peak = std::max(*peak, stream.MemoryBytes());
  }
  if (!stream.Finish(out)) return std::nullopt;
  EXPECT_FALSE(stream.Active());
  EXPECT_EQ(stream.MemoryBytes(), 0u);
  return out;
}

TEST(StreamCompressorTest, EveryCodingRoundTripsBodiesFedInUnevenPieces) {
  const std::vector<std::vector<std::size_t>> cutLists = {
      {1},
      {7, 0, 4093, 1, 16384, 16385, 3},
      {65536 + 17, 250000},
      {std::size_t{1} << 22},
  };
  for (const ContentCoding coding : kCompressedCodings) {
    for (const Body& body : Bodies()) {
      for (const auto& cuts : cutLists) {
        if (cuts == std::vector<std::size_t>{1} && body.bytes.size() > 100000) continue;
        const std::optional<std::string> compressed = Stream(coding, body.bytes, cuts, nullptr);
        ASSERT_TRUE(compressed) << coding << " " << body.name << " " << cuts.front();
        EXPECT_EQ(Decode(coding, *compressed), body.bytes)
            << coding << " " << body.name << " cut " << cuts.front();
      }
    }
  }
}

TEST(StreamCompressorTest, AListingFedLineByLineCompressesWellWithinTheMemoryBound) {
  const std::string listing = Listing(20000);
  for (const ContentCoding coding : kCompressedCodings) {
    // One entry line at a time, as the listing goes out.
    std::size_t peak = 0;
    const std::optional<std::string> compressed = Stream(coding, listing, {87, 91, 95}, &peak);
    ASSERT_TRUE(compressed) << coding;
    EXPECT_EQ(Decode(coding, *compressed), listing) << coding;
    EXPECT_LT(compressed->size(), listing.size() / 8) << coding;
    EXPECT_GT(peak, 16u * 1024) << coding;  // the coder's tables are counted
    EXPECT_LE(peak, kStreamMemoryBound) << coding;
  }
}

TEST(StreamCompressorTest, AnEmptyBodyIsAWholeStreamOfItsOwn) {
  for (const ContentCoding coding : kCompressedCodings) {
    StreamCompressor stream;
    ASSERT_TRUE(stream.Begin(coding)) << coding;
    std::string out;
    EXPECT_TRUE(stream.Append("", out)) << coding;
    EXPECT_TRUE(stream.Finish(out)) << coding;
    EXPECT_FALSE(out.empty()) << coding;
    EXPECT_EQ(Decode(coding, out), "") << coding;
  }
}

TEST(StreamCompressorTest, AStreamOutOfTurnRefusesAndABeginStartsAfresh) {
  StreamCompressor stream;
  std::string out;
  EXPECT_FALSE(stream.Append("early", out));
  EXPECT_FALSE(stream.Finish(out));
  EXPECT_FALSE(stream.Begin(ContentCoding::Identity));
  EXPECT_FALSE(stream.Active());

  ASSERT_TRUE(stream.Begin(G));
  ASSERT_TRUE(stream.Append("dropped with its stream", out));
  out.clear();
  ASSERT_TRUE(stream.Begin(Z));  // the gzip body is dropped, not finished into this one
  ASSERT_TRUE(stream.Append("kept", out));
  ASSERT_TRUE(stream.Finish(out));
  EXPECT_EQ(Unzstd(out), "kept");
  EXPECT_FALSE(stream.Append("late", out));
  EXPECT_FALSE(stream.Finish(out));

  // A stream moves with its body under way.
  ASSERT_TRUE(stream.Begin(B));
  std::string moved;
  ASSERT_TRUE(stream.Append("moved ", moved));
  StreamCompressor other = std::move(stream);
  EXPECT_TRUE(other.Active());
  ASSERT_TRUE(other.Append("along", moved));
  ASSERT_TRUE(other.Finish(moved));
  EXPECT_EQ(Unbrotli(moved), "moved along");
}

}  // namespace
}  // namespace tallowmere
