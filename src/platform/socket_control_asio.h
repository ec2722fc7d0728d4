#pragma once
// The socket control on Asio: the listener, the slots' connection sockets and the lingering
// closes they share, driven by completion handlers on the loop's one thread. An operation the
// core calls never waits and never raises an event at once: every event comes from a handler.

#include <array>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "platform/connection_socket.h"
#include "platform/listener.h"
#include "platform/socket_control.h"

namespace tallowmere {

/// The socket control of the real server, on the loop's io_context.
class SocketControlAsio final : public SocketControl {
 public:
  /// A control whose handlers run on `io` and whose events go to `events`.
  SocketControlAsio(asio::io_context& io, SocketEvents& events);
  ~SocketControlAsio() override;
  SocketControlAsio(const SocketControlAsio&) = delete;
  SocketControlAsio& operator=(const SocketControlAsio&) = delete;

  // What each operation promises is written on the interface. ListenerBind closes any earlier
  // listener first, then binds a fresh one (port 0: the system picks).
  TALLOWMERE_SOCKET_CONTROL_OPERATIONS;

  /// The stop path: closes the listener, every slot and every lingering socket at once; handlers
  /// still parked in the pump are dropped without being resumed (their owner frees the frames).
  void CloseAll();

  /// The port the listener is bound to (0 when it never was); lets callers bind port 0.
  uint16_t LocalPort() const { return listener_.Port(); }

 private:
  ConnectionSocket* Find(int16_t Index) const;

  asio::io_context& io_;
  Listener listener_;
  ConnectionShared shared_;
  std::array<std::unique_ptr<ConnectionSocket>, kMaxSlot + 1> slots_;
  int created_ = 0;  // slot sockets made so far
};

}  // namespace tallowmere
