#pragma once
// Runs a real event loop from a test until a condition holds, checking between its events, so a
// test of the platform's parts can drive loopback sockets and threads without a clock of its
// own. Every run is bounded: it stops by itself when its time is up.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/event_loop.h"

namespace tallowmere::testing {

/// Runs `loop` until `done` holds, checking between its events (and pausing `pause` between two
/// checks, so other threads get the core); false when `limit` passed first.
inline bool RunUntil(EventLoop& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(5),
                     std::chrono::microseconds pause = std::chrono::microseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool held = false;
  std::function<void()> check = [&] {
    held = done();
    if (held || std::chrono::steady_clock::now() >= deadline) {
      loop.Stop();
      return;
    }
    std::this_thread::sleep_for(pause);
    loop.Post(check);
  };
  loop.Post(check);
  loop.Run();
  return held;
}

/// Runs `loop` for `span`, calling `step` between its events: for what must not happen.
inline void RunFor(EventLoop& loop, std::chrono::milliseconds span,
                   const std::function<void()>& step = {}) {
  RunUntil(
      loop,
      [&] {
        if (step) step();
        return false;
      },
      span);
}

}  // namespace tallowmere::testing
