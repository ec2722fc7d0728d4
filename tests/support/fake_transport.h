#pragma once
// A transport without a socket or a clock: the test puts bytes in, reads what was sent, and
// decides when a paused coroutine resumes. It never resumes anything by itself: what the real
// transport would do on a later turn waits in its queue until the test runs it.

#include <coroutine>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/transport.h"

namespace tallowmere::testing {

/// Records everything; nothing leaves the process.
class FakeTransport final : public Transport {
 public:
  /// Starts afresh for a new connection.
  void Reset();

  /// Adds `bytes` to what the client has sent, and makes a reader that waits for them due.
  void Arrive(std::string_view bytes);
  /// The client ends its side once what it sent is read.
  void EndPeer();
  /// Runs the resumptions that are due, those that become due meanwhile too, at most `limit`;
  /// how many ran.
  int RunReady(int limit = 100000);
  /// Resumptions due now.
  std::size_t Ready() const noexcept { return ready_.size(); }
  /// Whether a coroutine waits for what was queued to leave (only while holdFlushes is set).
  bool FlushWaiting() const noexcept { return static_cast<bool>(flusher_); }
  /// What was queued has left: a coroutine waiting for that is due.
  void Drained();

  ReadResult Read(std::string& into, std::size_t room) override;
  void WaitReadable(std::coroutine_handle<> waiter) override;
  void DropInput() override { dropping = true; }
  void Send(std::string_view bytes) override;
  void SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset, int64_t length) override;
  void Pump(std::coroutine_handle<> waiter) override;
  bool Flush(std::coroutine_handle<> waiter) override;
  std::size_t Queued() const noexcept override { return 0; }
  bool Broken() const noexcept override { return broken; }
  uint64_t Progress() const noexcept override { return sent.size(); }
  void End(bool more) override;
  void Abort() override;
  std::string PeerAddress() const override { return peer; }
  bool Secure() const noexcept override { return secure; }

  std::string input;         // what the client sent and Read has not taken
  std::size_t readChunk = 16 * 1024;  // the most one Read takes
  bool peerEnded = false;
  std::string sent;          // everything queued, as the client would read it
  int pumps = 0;             // Pump calls
  int flushes = 0;           // Flush calls
  bool dropping = false;     // DropInput was called
  bool ended = false;        // End was called
  bool expectMore = false;   // what End was told
  bool broken = false;       // a test breaks the connection by setting it
  bool holdFlushes = false;  // Flush waits until the test calls Drained
  std::string peer = "127.0.0.1";
  bool secure = false;       // what the connection is told of its encryption

 private:
  std::coroutine_handle<> reader_;
  std::coroutine_handle<> flusher_;
  std::deque<std::coroutine_handle<>> ready_;
};

}  // namespace tallowmere::testing
