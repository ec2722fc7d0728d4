// The pool's rules on plain views of its connections: which trickling request gives its slot up
// when clients wait, which kept connection goes first, and when the sweep ends one. Tables of
// views and moments only: no socket, no clock, and no test here may wait for anything.

#include "server/slot_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace tallowmere {
namespace {

using Stage = SlotView::Stage;

constexpr int64_t kNow = 1'000'000;  // far enough from 0 that every moment below is positive

/// A connection of slot `slot` whose request began `ageMs` ago and has brought `bytes`.
SlotView Reading(int16_t slot, int64_t ageMs, std::size_t bytes) {
  SlotView view;
  view.slot = slot;
  view.stage = Stage::Reading;
  view.requestSinceMs = kNow - ageMs;
  view.requestBytes = bytes;
  view.lastLifeMs = kNow;  // a trickle shows life with every byte
  return view;
}

/// A kept connection of slot `slot` waiting for its next request with ticket `ticket`.
SlotView Idle(int16_t slot, uint64_t ticket, int64_t idleForMs = 0, int32_t keepAlive = 5) {
  SlotView view;
  view.slot = slot;
  view.stage = Stage::Idle;
  view.idleTicket = ticket;
  view.idleSinceMs = kNow - idleForMs;
  view.keepAliveSeconds = keepAlive;
  view.lastLifeMs = kNow - idleForMs;
  return view;
}

/// `view` with its stage changed, the rest as it was.
SlotView In(Stage stage, SlotView view) {
  view.stage = stage;
  return view;
}

TEST(SlotRules, SlowestRequestWaitsOutTheGraceThenTakesTheRateBelowTheMinimum) {
  // 256 bytes a second: over 10 s a request below 2560 bytes is slow.
  const struct {
    const char* what;
    SlotView view;
    int16_t expected;
  } cases[] = {
      {"nothing yet, still in its grace", Reading(3, kSlowRequestGraceMs, 0), 0},
      {"nothing, just past the grace", Reading(3, kSlowRequestGraceMs + 1, 0), 3},
      {"exactly the minimum rate", Reading(3, 10'000, 2560), 0},
      {"one byte below the minimum rate", Reading(3, 10'000, 2559), 3},
      {"fast enough", Reading(3, 60'000, 100'000), 0},
      {"a request that began in the future is not judged", Reading(3, -50'000, 0), 0},
      {"an answer under way", In(Stage::Answering, Reading(3, 60'000, 0)), 0},
      {"a kept connection waiting", In(Stage::Idle, Reading(3, 60'000, 0)), 0},
      {"a free slot", In(Stage::Free, Reading(3, 60'000, 0)), 0},
      {"a connection ending", In(Stage::Ending, Reading(3, 60'000, 0)), 0},
  };
  for (const auto& c : cases) {
    const SlotView one[] = {c.view};
    EXPECT_EQ(SlowestRequest(one, kNow), c.expected) << c.what;
  }
  EXPECT_EQ(SlowestRequest({}, kNow), 0) << "no connection at all";
}

TEST(SlotRules, SlowestRequestPicksTheLowestRateWhateverTheOrder) {
  const struct {
    const char* what;
    std::vector<SlotView> views;
    int16_t expected;
  } cases[] = {
      // 100 bytes over 10 s (10 B/s) against 50 over 20 s (2.5 B/s): the rate, not the age or
      // the bytes alone, decides.
      {"lower rate later in the pool", {Reading(1, 10'000, 100), Reading(2, 20'000, 50)}, 2},
      {"lower rate earlier in the pool", {Reading(2, 20'000, 50), Reading(1, 10'000, 100)}, 2},
      // Fewer bytes but a far shorter time: 40 over 6 s (6.7 B/s) is faster than 100 over 60 s.
      {"fewer bytes is not slower", {Reading(4, 6'000, 40), Reading(5, 60'000, 100)}, 5},
      {"a fast one beside a slow one", {Reading(6, 60'000, 1'000'000), Reading(7, 6'000, 1)}, 7},
      // A slower view that is not reading never wins over a slow one that is.
      {"only reading views count",
       {In(Stage::Answering, Reading(8, 60'000, 0)), Reading(9, 10'000, 100)}, 9},
      {"equal rates keep the first", {Reading(10, 10'000, 100), Reading(11, 20'000, 200)}, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(SlowestRequest(c.views, kNow), c.expected) << c.what;
}

TEST(SlotRules, LongestIdleIsTheLowestTicketAmongIdleConnectionsOnly) {
  SlotView readingWithOldTicket = Reading(1, 1'000, 10);
  readingWithOldTicket.idleTicket = 1;  // left over from when it last waited
  const struct {
    const char* what;
    std::vector<SlotView> views;
    int16_t expected;
  } cases[] = {
      {"none idle", {Reading(1, 1'000, 10), In(Stage::Answering, Reading(2, 0, 0))}, 0},
      {"one idle", {Reading(1, 1'000, 10), Idle(2, 7)}, 2},
      {"lowest ticket last", {Idle(1, 9), Idle(2, 8), Idle(3, 4)}, 3},
      {"lowest ticket first", {Idle(3, 4), Idle(1, 9), Idle(2, 8)}, 3},
      {"ticket, not the time it says it began", {Idle(1, 5, 1'000), Idle(2, 6, 50'000)}, 1},
      {"a lower ticket on a busy connection does not count", {readingWithOldTicket, Idle(4, 30)}, 4},
      {"free and ending slots do not count",
       {In(Stage::Free, Idle(1, 1)), In(Stage::Ending, Idle(2, 2)), Idle(3, 3)}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(LongestIdle(c.views), c.expected) << c.what;
  EXPECT_EQ(LongestIdle({}), 0) << "no connection at all";
}

TEST(SlotRules, PastDeadlineByStage) {
  // A request trickling a byte a second shows life all the time; its deadline stays.
  SlotView trickling = Reading(1, kRequestDeadlineMs, 30);
  SlotView trickled = Reading(1, kRequestDeadlineMs - 1, 29);
  SlotView silentRequest = Reading(1, 1'000, 0);
  silentRequest.lastLifeMs = kNow - kIdleDeadlineMs;  // a kept connection's request that stalled
  SlotView answering = In(Stage::Answering, Reading(1, 10 * kIdleDeadlineMs, 100));
  answering.lastLifeMs = kNow - (kIdleDeadlineMs - 1);
  SlotView stalledAnswer = answering;
  stalledAnswer.lastLifeMs = kNow - kIdleDeadlineMs;
  SlotView idleLongKeep = Idle(1, 1, kIdleDeadlineMs + 60'000, 3600);
  const struct {
    const char* what;
    SlotView view;
    bool ended;
  } cases[] = {
      {"a request just inside its deadline", trickled, false},
      {"a request at its deadline, alive all along", trickling, true},
      {"a request whose connection was silent for the idle deadline", silentRequest, true},
      {"an answer that has gone on for long, still moving", answering, false},
      {"an answer without progress for the idle deadline", stalledAnswer, true},
      {"kept, idle just under its keepalive", Idle(1, 1, 4'999, 5), false},
      {"kept, idle for its keepalive", Idle(1, 1, 5'000, 5), true},
      {"kept, idle past its keepalive", Idle(1, 1, 60'000, 5), true},
      // The operator's keepalive decides for a waiting connection, longer than the idle
      // deadline too.
      {"kept for an hour, idle past the idle deadline", idleLongKeep, false},
      {"kept for an hour, idle for the hour", Idle(1, 1, 3'600'000, 3600), true},
      {"a free slot, however old", In(Stage::Free, Reading(1, 10 * kIdleDeadlineMs, 0)), false},
      {"a connection ending, however old", In(Stage::Ending, Idle(1, 1, 10 * kIdleDeadlineMs)),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(PastDeadline(c.view, kNow), c.ended) << c.what;
}

TEST(SlotRules, AWaitingConnectionIsJudgedFromWhenItBeganToWaitNotItsLastRequest) {
  // Its last request began long ago and its last sign of life was its answer's end: only the
  // moment it began to wait counts.
  SlotView view = Idle(2, 1, 1'000, 5);
  view.requestSinceMs = kNow - 10 * kRequestDeadlineMs;
  EXPECT_FALSE(PastDeadline(view, kNow));
  view.lastLifeMs = kNow - 10 * kIdleDeadlineMs;
  EXPECT_FALSE(PastDeadline(view, kNow));
  EXPECT_TRUE(PastDeadline(view, kNow + 4'000));
}

}  // namespace
}  // namespace tallowmere
