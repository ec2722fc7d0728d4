#pragma once
// The one event loop of the process: sockets, the one-second timer, signals and the window's
// display connection, all on a single thread. Nothing it runs may block.

#include <functional>
#include <memory>

#include "platform/socket_control.h"

namespace tallowmere {

/// The single-threaded loop that every handler of the server runs on.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// The socket control whose events go to `events`; it lives as long as the loop.
  SocketControl& Sockets(SocketEvents& events);

  /// Calls `tick` once a second, the first time about one second from now.
  void EverySecond(std::function<void()> tick);

  /// Calls `handler` on the loop for SIGHUP, SIGTERM and SIGINT; SIGPIPE and SIGXFSZ are ignored
  /// from now on.
  void OnSignals(std::function<void(int signal_number)> handler);

  /// Calls `ready` on the loop whenever `fd` (the display connection) has something to read.
  void WatchReadable(int fd, std::function<void()> ready);

  /// Runs `work` on the loop after the events pending now.
  void Post(std::function<void()> work);

  /// Runs handlers until Stop.
  void Run();

  /// Makes Run return once the current handler has returned.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere
