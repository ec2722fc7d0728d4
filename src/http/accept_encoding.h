#pragma once
// Which coding an answer's body goes out in, chosen from the request's Accept-Encoding fields and
// the codings this answer can have. Pure: never fails on any text, never allocates; what it
// cannot read it leaves out.

#include <span>
#include <string_view>

#include "platform/content_coding.h"

namespace tallowmere {

/// What the Accept-Encoding fields make of one answer.
struct CodingChoice {
  /// The coding to send: one the client accepts and the answer has, else Identity.
  ContentCoding coding = ContentCoding::Identity;
  /// Whether the client refused the body as it is ("identity;q=0", or "*;q=0" without a weight
  /// of identity's own): when `coding` is Identity all the same, nothing acceptable was there.
  bool identityRefused = false;
  /// Whether the request had an Accept-Encoding field at all.
  bool fieldPresent = false;
};

/// Chooses the coding for an answer that can go out in the compressed codings of `available`
/// (and always as it is). `fields` are the values of every Accept-Encoding field of the request,
/// in order, read as one list (RFC 9110 §12.5.3): codings compared without regard to case,
/// "x-gzip" as gzip, "*" for each coding not named, q-values with up to three decimals, and
/// q=0 refusing; a coding named twice takes its lower weight, so a refusal holds. An element
/// that is not a token with at most a q parameter (a malformed q among them) is left out, as
/// are codings the server does not know. The highest weight wins; at equal weight br, then
/// zstd, then gzip, then identity, and identity not named (nor covered by "*") comes after
/// every coding the client named. Without a field, or with only empty values, the answer is
/// sent as it is.
CodingChoice ChooseCoding(std::span<const std::string_view> fields, CodingSet available) noexcept;

}  // namespace tallowmere
