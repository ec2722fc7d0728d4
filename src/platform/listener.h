#pragma once
// The listener: binds an address and port, accepts connections in batches, rests when the
// process runs out of descriptors, and holds one accepted connection until a slot takes it.
// Never blocks, never holds more than that one waiting connection.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accepted_connection.h"
#include "platform/event_loop.h"

namespace tallowmere {

/// A socket bound and listening that no loop watches yet: opened on one thread, for a listener
/// on another loop to adopt. Closes its descriptor unless adopted.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  explicit ListeningSocket(int fd, bool v6) noexcept : fd_(fd), v6_(v6) {}
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket();

  bool Valid() const noexcept { return fd_ >= 0; }
  bool V6() const noexcept { return v6_; }
  /// Gives up the descriptor to the caller.
  int Release() noexcept;

 private:
  int fd_ = -1;
  bool v6_ = false;
};

/// `count` sockets listening on `address` (an IP literal; "::" takes IPv4 clients too) and
/// `port` (0: the system picks one, shared by all), sharing the port among themselves
/// (SO_REUSEPORT) so the kernel spreads connections over them. Unless `ours` (the port is this
/// server's already), the port is first tried on a socket that does not share it, so a port
/// another program holds (shared or not) is refused rather than joined. None and a reason when
/// any cannot be had.
std::vector<ListeningSocket> OpenSharedListeners(std::string_view address, int32_t port,
                                                 int count, bool ours, std::string& reason);

/// One listening socket and its waiting connection.
class Listener {
 public:
  /// What takes the connections it accepts.
  class Taker {
   public:
    virtual ~Taker() = default;
    /// A connection is waiting: move it out of `waiting` to take it, or leave it there when
    /// every slot is busy (it is offered again after OfferAgainSoon).
    virtual void Offered(AcceptedConnection& waiting) = 0;
    /// The listening socket failed (not for want of descriptors, which only makes it rest).
    virtual void ListenerFailed(std::string_view reason) = 0;
  };

  /// The most connections accepted in one wakeup before other handlers get a turn.
  static constexpr int kAcceptBatch = 64;

  /// A listener on `loop` that offers its connections to `taker`.
  Listener(EventLoop& loop, Taker& taker);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Closes any earlier socket, then binds a fresh one to `port` (0: the system picks) on the
  /// address `address` (an IPv4 or IPv6 literal; "::" also takes IPv4 clients); false with a
  /// reason when it cannot.
  bool Bind(std::string_view address, int32_t port, std::string& reason);
  /// Starts listening on what was bound last (after a Close too); false with a reason.
  bool Listen(std::string& reason);
  /// Listens on `socket` (listening at `address`) instead of what it listened on before, which
  /// closes only once the new socket is watched: clients keep finding a listener. Runs on the
  /// listener's loop; false with a reason when the socket cannot be watched.
  bool Adopt(ListeningSocket socket, std::string_view address, std::string& reason);
  /// Stops listening and drops the waiting connection. Closing twice is harmless.
  void Close();
  /// Whether it listens on `port` at the IP literal `address` now.
  bool Listening(std::string_view address, int32_t port) const;
  /// The port bound (0 when none was); lets callers bind port 0.
  uint16_t Port() const;
  /// Whether an accepted connection waits for a slot.
  bool Waiting() const;
  /// A slot may be free, or a rule may now make one: the waiting connection is offered again
  /// soon, and accepting goes on once it was taken.
  void OfferAgainSoon();

  /// Whether the machine can make a dual-stack socket on "::" at all: tried on a socket of its
  /// own, bound to a port the system picks and closed again.
  static bool DualStackAvailable();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere
