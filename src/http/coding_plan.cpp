/*
 * Matches the codings on offer against the Accept-Encoding fields through ChooseCoding. PlanCoding
 * joins the precompressed and made sets and chooses once from both, while ListingCoding offers
 * gzip alone.
 */
#include "http/coding_plan.h"

#include "http/accept_encoding.h"
#include "http/compressible.h"

namespace tallowmere {

namespace {

/// The union of two sets.
CodingSet Joined(CodingSet a, CodingSet b) noexcept {
  for (const ContentCoding coding : kCompressedCodings) {
    if (b.Has(coding)) a.Add(coding);
  }
  return a;
}

}  // namespace

CodingSet MadeCodings(int32_t level, std::string_view type, int64_t size) noexcept {
  if (level < kCompressMade || !CompressibleSize(size) || !CompressibleType(type)) return {};
  return CodingSet{ContentCoding::Brotli, ContentCoding::Gzip};
}

CodingSet WantedCodings(std::span<const std::string_view> fields) noexcept {
  CodingSet wanted;
  if (fields.empty()) return wanted;
  for (const ContentCoding coding : kCompressedCodings) {
    // Each coding is offered alone, because one choice over the full set would name a single
    // coding and hide the other acceptable ones.
    if (ChooseCoding(fields, CodingSet{coding}).coding == coding) wanted.Add(coding);
  }
  return wanted;
}

CodingPlan PlanCoding(std::span<const std::string_view> fields, CodingSet sidecars, CodingSet made,
                      bool range) noexcept {
  CodingPlan plan;
  const CodingSet available = Joined(sidecars, made);
  // Set before the early return, so a range answer with copies available still varies though it
  // goes out as Identity.
  plan.vary = !available.Empty();
  if (range || available.Empty()) return plan;
  plan.coding = ChooseCoding(fields, available).coding;
  // With gzip in both sets, a chosen gzip counts as the sidecar.
  plan.sidecar = plan.coding != ContentCoding::Identity && sidecars.Has(plan.coding);
  return plan;
}

ContentCoding ListingCoding(int32_t level, std::span<const std::string_view> fields) noexcept {
  if (level < kCompressMade) return ContentCoding::Identity;
  return ChooseCoding(fields, CodingSet{ContentCoding::Gzip}).coding;
}

}  // namespace tallowmere
