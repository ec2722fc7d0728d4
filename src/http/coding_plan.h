#pragma once
// Which representation a file answer or a listing goes out as under the compress setting: the
// file as it is, a precompressed copy beside it, or a copy the server makes; and whether the
// answer depends on Accept-Encoding at all. Pure: decides from what it is told, never looks at a
// file or compresses anything.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/content_coding.h"

namespace tallowmere {

/// The compress setting's levels, as http.dat and --compress give them.
inline constexpr int32_t kCompressOff = 0;
inline constexpr int32_t kCompressSidecars = 1;
inline constexpr int32_t kCompressMade = 2;

/// The codings the server makes itself for a file of `type` and `size` under the compress
/// `level`: brotli and gzip for a text-like type of a size worth it at kCompressMade, else none.
CodingSet MadeCodings(int32_t level, std::string_view type, int64_t size) noexcept;

/// The compressed codings the client prefers to the body as it is (those the Accept-Encoding
/// `fields` would choose over identity were each the only one there): the only copies worth
/// looking for.
CodingSet WantedCodings(std::span<const std::string_view> fields) noexcept;

/// What one file answer sends.
struct CodingPlan {
  /// The coding of the body sent; Identity for the file as it is.
  ContentCoding coding = ContentCoding::Identity;
  /// Whether that body is the precompressed copy beside the file (else one made, for a coding).
  bool sidecar = false;
  /// Whether the answer could have gone out in another coding had the client asked otherwise:
  /// it then carries "Vary: Accept-Encoding", whatever was chosen.
  bool vary = false;
};

/// The plan for a file whose usable precompressed copies are `sidecars` and that the server
/// would compress itself in `made`, for a request with the Accept-Encoding `fields` that asks
/// for a range (`range`) or not. A range is always served from the file as it is, so a resumed
/// download never mixes representations; the answer varies all the same. At equal weight a copy
/// beside the file wins over one made in the same coding, which is the same coding anyway.
CodingPlan PlanCoding(std::span<const std::string_view> fields, CodingSet sidecars, CodingSet made,
                      bool range) noexcept;

/// The coding a listing streams in under the compress `level`: gzip when the client takes it
/// and the level makes copies, else Identity. Only gzip streams: its coder holds 133 KiB per
/// listing, and brotli at the one quality that stays as small compresses no better.
ContentCoding ListingCoding(int32_t level, std::span<const std::string_view> fields) noexcept;

}  // namespace tallowmere
