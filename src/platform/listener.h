#pragma once
// The listener: binds an address and port, accepts connections in batches, rests when the
// process runs out of descriptors, and holds one accepted connection until a slot takes it.
// Never blocks, never holds more than that one waiting connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <asio.hpp>

#include "platform/socket_control.h"

namespace tallowmere {

/// One listening socket and its waiting connection.
class Listener {
 public:
  /// The most connections accepted in one wakeup before other handlers get a turn.
  static constexpr int kAcceptBatch = 64;

  /// A listener whose handlers run on `io` and whose events go to `events`.
  Listener(asio::io_context& io, SocketEvents& events);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Closes any earlier socket, then binds a fresh one to `port` (0: the system picks) on the
  /// address `address` (an IPv4 or IPv6 literal; "::" also takes IPv4 clients); false with a
  /// reason when it cannot.
  bool Bind(std::string_view address, int32_t port, std::string& reason);
  /// Starts listening on what was bound last (after a Close too); false with a reason.
  bool Listen(std::string& reason);
  /// Stops listening and drops the waiting connection. Closing twice is harmless.
  void Close();
  /// Whether it listens on `port` at the IP literal `address` now.
  bool Listening(std::string_view address, int32_t port) const;
  /// Whether the machine can make a dual-stack socket on "::" at all: tried on a socket of its
  /// own, bound to a port the system picks and closed again.
  static bool DualStackAvailable();
  /// The port bound (0 when none was); lets callers bind port 0.
  uint16_t Port() const { return port_; }

  /// Hands the waiting connection `requestID` over to `socket` (closed) with its peer; false
  /// when that connection is not the one waiting.
  bool Take(int32_t requestID, asio::ip::tcp::socket& socket, asio::ip::address& peer);
  /// A slot has come free: the waiting connection is offered again soon, and accepting goes on
  /// once a slot took it.
  void OfferAgainSoon();

 private:
  bool OpenAndBind(std::string& reason);
  void WaitForConnections();
  void AcceptBatch();
  void PostError(const std::error_code& ec);

  asio::io_context& io_;
  SocketEvents& events_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::address address_;
  uint16_t port_ = 0;
  bool hasPort_ = false;
  bool listening_ = false;
  bool waitArmed_ = false;
  uint32_t generation_ = 0;  // bumped by every close so stale handlers step aside
  bool errorPosted_ = false;
  asio::steady_timer backoff_;  // the rest after the process ran out of descriptors or memory

  asio::ip::tcp::socket waiting_;  // accepted, waiting for a slot
  asio::ip::tcp::endpoint waitingPeer_;
  bool hasWaiting_ = false;
  int32_t waitingID_ = 0;
  int32_t lastRequestID_ = 0;
  bool offerPosted_ = false;
};

}  // namespace tallowmere
