#include "server/slot_rules.h"

namespace tallowmere {

int16_t SlowestRequest(std::span<const SlotView> slots, int64_t nowMs) {
  int16_t slowest = 0;
  int64_t slowestBytes = 0;
  int64_t slowestMs = 1;
  for (const SlotView& view : slots) {
    if (view.stage != SlotView::Stage::Reading) continue;  // only a request under way
    const int64_t elapsed = nowMs - view.requestSinceMs;
    const auto bytes = static_cast<int64_t>(view.requestBytes);
    if (elapsed <= kSlowRequestGraceMs || bytes * 1000 >= kSlowRequestBytesPerSecond * elapsed)
      continue;
    // The slowest rate goes first: bytes / elapsed below the one found so far.
    if (slowest == 0 || bytes * slowestMs < slowestBytes * elapsed) {
      slowest = view.slot;
      slowestBytes = bytes;
      slowestMs = elapsed;
    }
  }
  return slowest;
}

int16_t LongestIdle(std::span<const SlotView> slots) {
  int16_t longest = 0;
  uint64_t ticket = 0;
  for (const SlotView& view : slots) {
    if (view.stage != SlotView::Stage::Idle) continue;
    if (longest == 0 || view.idleTicket < ticket) {
      longest = view.slot;
      ticket = view.idleTicket;
    }
  }
  return longest;
}

bool PastDeadline(const SlotView& view, int64_t nowMs) {
  switch (view.stage) {
    case SlotView::Stage::Reading:
      // A request that trickles shows signs of life with every byte, but its deadline stays.
      return nowMs - view.requestSinceMs >= kRequestDeadlineMs ||
             nowMs - view.lastLifeMs >= kIdleDeadlineMs;
    case SlotView::Stage::Answering:
      return nowMs - view.lastLifeMs >= kIdleDeadlineMs;
    case SlotView::Stage::Idle:
      return nowMs - view.idleSinceMs >= static_cast<int64_t>(view.keepAliveSeconds) * 1000;
    case SlotView::Stage::Free:
    case SlotView::Stage::Ending:
      return false;
  }
  return false;
}

}  // namespace tallowmere
