#pragma once
// What the platform's own parts share of one event loop: its io_context, its lingering closes and
// the send pieces kept for reuse. For the platform's source files only: nothing above the
// platform ever sees Asio.

#include <array>

#include <asio.hpp>

#include "platform/event_loop.h"
#include "platform/lingering_close.h"
#include "platform/send_queue.h"
#include "platform/task.h"

namespace tallowmere {

/// The loop's io_context and what every connection on it shares.
struct LoopCore {
  /// First, so it goes last: no frame it gave may outlive it.
  FramePool frames;
  // One thread runs everything on this loop, signals included, so the scheduler and the reactor
  // need no locks.
  asio::io_context io{ASIO_CONCURRENCY_HINT_UNSAFE};
  LingeringClose lingering{io};
  PiecePool pieces;
  /// Where reads land before they join a connection's input: one buffer for every connection of
  /// the loop, used only within one call.
  std::array<char, 16 * 1024> scratch;
};

/// The core of `loop`.
LoopCore& CoreOf(EventLoop& loop) noexcept;

}  // namespace tallowmere
