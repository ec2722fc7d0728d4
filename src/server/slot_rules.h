#pragma once
// Which connection gives its slot to a client that waits when every slot is busy, and when the
// idle sweep ends one: plain rules over what each connection shows, with no socket and no clock.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tallowmere {

/// When clients wait for a slot, a request that has been arriving for longer than this, slower
/// than kSlowRequestBytesPerSecond on average, is closed for them: a slot held by a trickle is no
/// better spent than an idle one. A usual head arrives whole in well under a second.
constexpr int64_t kSlowRequestGraceMs = 5000;
constexpr int64_t kSlowRequestBytesPerSecond = 256;
/// How long a client has to send its whole request, however it trickles.
constexpr int64_t kRequestDeadlineMs = 30 * 1000;
/// How long a connection may go without a sign of life.
constexpr int64_t kIdleDeadlineMs = 300 * 1000;

/// What a rule needs to know of one connection.
struct SlotView {
  /// Where the connection is: one of these.
  enum class Stage : uint8_t { Free, Reading, Answering, Idle, Ending };

  int16_t slot = 0;
  Stage stage = Stage::Free;
  int64_t requestSinceMs = 0;   // when its request began to arrive
  std::size_t requestBytes = 0; // what has arrived of it
  uint64_t idleTicket = 0;      // while idle: lower waited longer
  int64_t idleSinceMs = 0;      // while idle: when it began to wait
  int32_t keepAliveSeconds = 0; // while idle: how long it may wait
  int64_t lastLifeMs = 0;       // its last sign of life
};

/// The connection whose request has been arriving longest below the minimum rate at `nowMs`
/// (the slowest first); its slot, 0 when none is that slow.
int16_t SlowestRequest(std::span<const SlotView> slots, int64_t nowMs);

/// The kept connection idle longest; its slot, 0 when none is idle.
int16_t LongestIdle(std::span<const SlotView> slots);

/// Whether the idle sweep ends `view` at `nowMs`: a request not whole by its deadline, a request
/// or an answer with no sign of life for the idle deadline, or a kept connection idle past its
/// own keepalive (which http.dat may set longer than the idle deadline).
bool PastDeadline(const SlotView& view, int64_t nowMs);

}  // namespace tallowmere
