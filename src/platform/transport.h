#pragma once
// A connection's transport as the connection above it sees it: bytes in, pieces and file ranges
// out, the pump between pieces, and the end. Plain TCP is one transport, TLS another; nothing
// above this line knows which. Never waits inside a call: waiting is a coroutine suspension.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tallowmere {

/// What a read without waiting gave.
enum class ReadResult {
  Got,        // bytes were added
  WouldWait,  // nothing now: wait until readable
  Ended,      // the client has ended its side and everything it sent was read
  Failed,     // the connection broke or was closed
};

/// One connection's transport.
class Transport {
 public:
  /// Unsent bytes above which a producer waits in the pump until the queue drains.
  static constexpr std::size_t kHold = 256 * 1024;

  virtual ~Transport() = default;

  // ---- input

  /// Moves bytes that have arrived (at most `room`) to the end of `into`, without waiting.
  virtual ReadResult Read(std::string& into, std::size_t room) = 0;
  /// Resumes `waiter` once a Read may give something (bytes, the end, a failure, or the
  /// connection being closed); to be called only after Read said WouldWait.
  virtual void WaitReadable(std::coroutine_handle<> waiter) = 0;
  /// The answer being sent ends the connection: what the client still sends is read and dropped
  /// whenever the answer waits for the client, and its end no longer matters (the answer
  /// completes); an answer that leaves at once leaves the reading to the end's close.
  virtual void DropInput() = 0;

  // ---- output

  /// Queues `bytes`. A queue that would pass its bound of unsent bytes breaks the connection.
  virtual void Send(std::string_view bytes) = 0;
  /// Queues `length` bytes of `file` from `offset`, sent from the file itself; bytes the file no
  /// longer holds when their turn comes break the connection, so nothing stands in for them.
  virtual void SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                        int64_t length) = 0;
  /// The pump: `waiter` resumes after the events pending now, and not before the queue has
  /// drained below kHold (or the connection broke). Queued text waits for more while it is small,
  /// so pieces produced in a row leave together.
  virtual void Pump(std::coroutine_handle<> waiter) = 0;
  /// Writes everything queued; true when `waiter` must wait for it to leave (it is resumed when
  /// the queue is empty or the connection broke), false when it left at once.
  virtual bool Flush(std::coroutine_handle<> waiter) = 0;
  /// Bytes queued and not yet written.
  virtual std::size_t Queued() const noexcept = 0;
  /// Whether the connection can no longer send: a write failed, or it was closed.
  virtual bool Broken() const noexcept = 0;
  /// Bytes written since the connection began: the idle sweep reads a change as a sign of life.
  virtual uint64_t Progress() const noexcept = 0;

  // ---- the end

  /// Ends the connection: at once when the client has ended its side or sent nothing since its
  /// request and is not expected to (`expectMore` false), else by the lingering close. A
  /// coroutine waiting on the transport is resumed and finds it Broken.
  virtual void End(bool expectMore) = 0;
  /// The stop path: closes at once; nothing waiting is resumed.
  virtual void Abort() = 0;

  // ---- facts

  /// The client's address as text (an IPv4 client of a dual-stack listener as plain IPv4).
  virtual std::string PeerAddress() const = 0;
  /// Whether the connection is encrypted (HTTPS): the server's own absolute links then say so.
  virtual bool Secure() const noexcept = 0;
};

/// `co_await Readable{transport}`: waits until a Read may give something.
struct Readable {
  Transport& transport;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const { transport.WaitReadable(waiter); }
  void await_resume() const noexcept {}
};

/// `co_await Pumped{transport}`: the pump between two pieces of an answer.
struct Pumped {
  Transport& transport;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const { transport.Pump(waiter); }
  void await_resume() const noexcept {}
};

/// `co_await Flushed{transport}`: everything queued has left (or the connection broke).
struct Flushed {
  Transport& transport;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiter) const { return transport.Flush(waiter); }
  void await_resume() const noexcept {}
};

}  // namespace tallowmere
