#pragma once
// The lingering close: a finished connection ends its own side, then reads and drops what the
// client still sends until the client ends too or a short time is up. Never resets a connection
// on unread bytes, never keeps one past its deadline, never keeps more than its budget at once.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>

#include <asio.hpp>

// Closing at once on unread bytes would reset the connection, and a reset can cost the client
// the tail of its answer.

namespace tallowmere {

/// Every closing connection of the control, with one timer for all of them.
class LingeringClose {
 public:
  /// How long a closed connection may go on delivering what the client still sends.
  static constexpr std::chrono::seconds kLingerTime{2};
  /// Bytes one read of a lingering socket may take (they are thrown away).
  static constexpr std::size_t kDiscardChunk = 16 * 1024;

  /// Closers whose handlers run on `io`.
  explicit LingeringClose(asio::io_context& io);
  LingeringClose(const LingeringClose&) = delete;
  LingeringClose& operator=(const LingeringClose&) = delete;

  /// Takes over `socket` (left closed) and closes it gently. A client that has ended its side,
  /// or that has sent nothing since its request and is not expected to (`expectMore` false),
  /// is closed at once: no byte of it is unread, so the close cannot turn into a reset.
  void Start(asio::ip::tcp::socket& socket, bool expectMore);
  /// How many closers may linger at once (the pool's size); past it the one lingering longest is
  /// cut short, so a flood of connections cannot hold descriptors without bound.
  void SetBudget(std::size_t closers) noexcept { budget_ = closers; }
  std::size_t Budget() const noexcept { return budget_; }
  /// Closers lingering now.
  std::size_t Lingering() const noexcept { return open_; }
  /// The stop path: every lingering socket closes now.
  void CloseAll();
  /// Where sockets whose input no longer matters may read to: a shared buffer never read back.
  asio::mutable_buffer Discard() { return asio::buffer(discard_.get(), kDiscardChunk); }

 private:
  struct Lingerer {
    explicit Lingerer(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::chrono::steady_clock::time_point deadline;  // the sweep closes it then at the latest
  };
  using List = std::list<Lingerer>;

  void Read(List::iterator it);
  /// Closes the closer `it` now; its pending read then hands it back for reuse.
  void CutShort(Lingerer& lingerer);
  /// Arms the one timer that closes closers still waiting when their time is up.
  void ArmSweep();

  asio::io_context& io_;
  List lingering_;
  List idle_;  // finished closers kept for reuse
  asio::steady_timer sweep_;
  bool sweepArmed_ = false;
  std::size_t budget_ = 0;  // one per transport of the loop, each of which may end at once
  std::size_t open_ = 0;  // closers whose socket is still open
  std::unique_ptr<char[]> discard_;
};

}  // namespace tallowmere
