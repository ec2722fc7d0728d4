#pragma once
// One event loop: sockets, the one-second timer, and (on the first loop) signals and the window's
// display connection, all on one thread. Nothing it runs may block.

#include <functional>
#include <memory>

#include "platform/task.h"

namespace tallowmere {

/// A single-threaded loop that every handler of one worker runs on.
class EventLoop {
 public:
  EventLoop();
  /// Closes what lingers, then drops every handler that never ran.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Calls `tick` once a second, the first time about one second from now.
  void EverySecond(std::function<void()> tick);

  /// Calls `handler` on the loop for SIGHUP, SIGTERM and SIGINT; SIGPIPE and SIGXFSZ are ignored
  /// from now on.
  void OnSignals(std::function<void(int signal_number)> handler);

  /// Calls `ready` on the loop whenever `fd` (the display connection) has something to read.
  void WatchReadable(int fd, std::function<void()> ready);

  /// Runs `work` on the loop after the events pending now; from the loop's own thread only.
  void Post(std::function<void()> work);

  /// Runs `work` on the loop soon; from any thread (the worker pool's, another loop's). Work
  /// posted after the loop has ended is dropped, never run.
  void PostFromAnyThread(std::function<void()> work);

  /// Runs handlers until Stop.
  void Run();

  /// Makes Run return once the current handler has returned.
  void Stop();

  /// The blocks the loop's coroutine frames are kept in between uses.
  FramePool& Frames() noexcept;

  struct Impl;

 private:
  friend struct LoopCoreAccess;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere
