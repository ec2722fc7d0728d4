#pragma once
// The content codings an answer's body can go out in, their names, and a small set of them: the
// one vocabulary the coding choice, the sidecars, the codecs and the compressed cache share.
// Names only: never compresses, never touches a file.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tallowmere {

/// A content coding of a body; Identity is the body as the file holds it.
enum class ContentCoding : uint8_t { Identity, Brotli, Zstd, Gzip };

/// How many codings there are, for tables indexed by CodingIndex.
inline constexpr std::size_t kCodingCount = 4;

/// The compressed codings, in the order the server prefers them at equal weight.
inline constexpr ContentCoding kCompressedCodings[] = {ContentCoding::Brotli, ContentCoding::Zstd,
                                                       ContentCoding::Gzip};

/// The place of `coding` in a table of kCodingCount entries.
constexpr std::size_t CodingIndex(ContentCoding coding) noexcept {
  return static_cast<std::size_t>(coding);
}

/// The coding's token as Content-Encoding and Accept-Encoding spell it.
constexpr std::string_view CodingToken(ContentCoding coding) noexcept {
  switch (coding) {
    case ContentCoding::Brotli: return "br";
    case ContentCoding::Zstd: return "zstd";
    case ContentCoding::Gzip: return "gzip";
    case ContentCoding::Identity: break;
  }
  return "identity";
}

/// How the name of a file's precompressed copy in `coding` ends ("" for identity, the file itself).
constexpr std::string_view SidecarSuffix(ContentCoding coding) noexcept {
  switch (coding) {
    case ContentCoding::Brotli: return ".br";
    case ContentCoding::Zstd: return ".zst";
    case ContentCoding::Gzip: return ".gz";
    case ContentCoding::Identity: break;
  }
  return "";
}

/// A set of codings in one byte, passed by value.
class CodingSet {
 public:
  constexpr CodingSet() noexcept = default;
  constexpr CodingSet(std::initializer_list<ContentCoding> codings) noexcept {
    for (const ContentCoding coding : codings) Add(coding);
  }

  constexpr bool Has(ContentCoding coding) const noexcept { return (bits_ & Bit(coding)) != 0; }
  constexpr void Add(ContentCoding coding) noexcept {
    bits_ = static_cast<uint8_t>(bits_ | Bit(coding));
  }
  constexpr bool Empty() const noexcept { return bits_ == 0; }
  constexpr bool operator==(const CodingSet&) const noexcept = default;

 private:
  static constexpr uint8_t Bit(ContentCoding coding) noexcept {
    return static_cast<uint8_t>(1u << CodingIndex(coding));
  }
  uint8_t bits_ = 0;
};

}  // namespace tallowmere
