#pragma once
// One slot's connection socket: one stage for its life, the request read while the server wants
// it, the send queue written in gathered writes or straight from a held file. Never knows HTTP:
// the server says when input has stopped mattering (its answer began).

#include <array>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/lingering_close.h"
#include "platform/listener.h"
#include "platform/send_queue.h"
#include "platform/socket_control.h"

namespace tallowmere {

class ConnectionSocket;

/// What every connection socket of one control shares.
struct ConnectionShared {
  ConnectionShared(asio::io_context& io, SocketEvents& events, Listener& listener)
      : io(io), events(events), listener(listener), lingering(io) {}

  asio::io_context& io;
  SocketEvents& events;
  Listener& listener;  // offers its waiting connection again whenever a slot frees
  LingeringClose lingering;
  PiecePool pieces;

  /// Open while an event handler of a slot runs: flushes asked for meanwhile wait for its end
  /// instead of a turn of the loop each, and the pieces queued by then leave together.
  int dispatching = 0;  // nested when one handler resumes another
  std::vector<std::pair<ConnectionSocket*, uint32_t>> flushAfter;  // socket and generation
  std::vector<std::pair<ConnectionSocket*, uint32_t>> flushing;    // the list being walked now
  /// Closes a dispatch; the last one to close runs the flushes it held back.
  void EndDispatch();
};

/// Marks a slot's event handler running for as long as it lives.
class DispatchScope {
 public:
  explicit DispatchScope(ConnectionShared& shared) : shared_(shared) { ++shared_.dispatching; }
  ~DispatchScope() { shared_.EndDispatch(); }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  ConnectionShared& shared_;
};

/// One slot socket with everything it keeps between handlers.
class ConnectionSocket {
 public:
  /// Where the connection is in its life.
  enum class Stage : uint8_t {
    Closed,     // no connection
    Reading,    // connected; arriving bytes are the request and reach the server
    Answering,  // connected; the answer has begun and arriving bytes are read and dropped
    AnsweringKept,  // connected; the answer has begun on a connection kept for the next
                    // request: arriving bytes wait, unread, for that request
    Ended,      // connected; the peer ended its side during the answer, which goes on
    PeerGone,   // the peer ended before any answer began; waits for the server's Close
    Failed,     // the socket failed; waits for the server's Close
  };

  /// Bytes the inbox may hold before reading pauses until GetData takes them.
  static constexpr std::size_t kInboxPause = 64 * 1024;
  /// Bytes one read of the request may take; small because every held connection has one.
  static constexpr std::size_t kReadChunk = 2 * 1024;

  /// Slot `index`'s socket, closed until it accepts a connection.
  ConnectionSocket(ConnectionShared& shared, int16_t index);
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;

  /// The stage as the socket control reports it: 0 closed, 7 connected, else neither.
  int State() const noexcept;
  /// The peer's address as text (an IPv4 client of a dual-stack listener as plain IPv4).
  std::string RemoteHostIP() const;
  /// Bytes queued and not yet written.
  std::size_t Queued() const noexcept { return queue_.Unsent(); }

  /// Takes over the listener's waiting connection `requestID`; false when this socket is not
  /// closed or that connection is not the one waiting.
  bool Accept(int32_t requestID);
  /// Queues `data`; a queue that would pass its bound closes the connection instead.
  void Send(std::string_view data);
  /// Queues `length` bytes of `file` from `offset` (a small range is read into the queue now).
  void SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset, int64_t length);
  /// Moves the bytes that arrived and were not taken into `data`.
  void GetData(std::string& data);
  /// The answer has begun: what the peer still sends is read and dropped, never delivered, and
  /// its end no longer frees the slot (the answer completes). Input held so far is dropped too.
  /// `moreComing`: the client may still be sending, so the close lingers.
  void EndInput(bool moreComing);
  /// The answer has begun on a connection kept for the next request: reading stops, and what
  /// arrived already waits undelivered until ResumeInput.
  void HoldInput();
  /// The kept connection's answer has left: input is delivered again, what waited first (on the
  /// next turn, also when `pending`: the server holds bytes of its own).
  void ResumeInput(bool pending);
  /// Ends the connection: gently (the lingering close) unless the peer is done already.
  void Close();
  /// The stop path: closes at once and drops the handlers parked in the pump unresumed.
  void CloseNow();
  /// The pump for this slot's handler: `resume` runs after the pending events, and not before
  /// the queue has drained below its hold while the connection lasts.
  void Pump(std::coroutine_handle<> resume);
  /// A flush asked for under `generation` is due.
  void Flush(uint32_t generation);

 private:
  bool Connected() const noexcept {
    return stage_ == Stage::Reading || stage_ == Stage::Answering ||
           stage_ == Stage::AnsweringKept || stage_ == Stage::Ended;
  }
  /// Whether queued bytes may still leave (a peer that ended before an answer may still read).
  bool Writable() const noexcept { return Connected() || stage_ == Stage::PeerGone; }
  /// The one reset: every field of the connection back to `stage`'s start.
  void Reset(Stage stage);

  void StartRead();
  void OnRead(uint32_t generation, const std::error_code& ec, std::size_t n);
  void PeerEnded();
  void Deliver(uint32_t generation, bool pending);
  void QueueFlush();
  void FlushNow();
  bool WriteAtOnce();
  std::size_t GatherText();
  /// The flags for writing the `gathered` text pieces at the head of the queue.
  asio::socket_base::message_flags TextFlags(std::size_t gathered) const;
  std::size_t WriteFileRun(std::error_code& ec, std::size_t* attempted = nullptr);
  void StartWrite();
  void OnWritten(uint32_t generation, const std::error_code& ec, std::size_t n);
  void Consume(std::size_t n);
  void Fail(const std::error_code& ec);
  void ResumeParked();
  void PostResume(std::coroutine_handle<> resume);
  void PostSlotResume(std::coroutine_handle<> resume);

  ConnectionShared& shared_;
  const int16_t index_;
  asio::ip::tcp::socket socket_;
  Stage stage_ = Stage::Closed;
  uint32_t generation_ = 0;  // bumped by every reset; stale completions compare it
  asio::ip::address remote_;

  std::string inbox_;          // bytes GetData has not taken
  bool readPaused_ = false;    // the inbox is full; GetData restarts reading
  bool readDeferred_ = false;  // dropping input waits until the answer outlasts its first write
  bool reading_ = false;       // a read is in flight (one at a time: they share readBuffer_)
  bool inputEnded_ = false;    // the peer ended its side while its input was held
  bool lingerWanted_ = false;  // the client sent, or may still send, bytes after its request

  SendQueue queue_;
  int pumping_ = 0;               // pump resumes of this connection posted and not yet run
  bool flushPosted_ = false;
  bool flushDeferred_ = false;    // a flush waits for the paused producer to add its pieces
  bool completeDeferred_ = false; // the queue emptied while its producer still had a turn due
  std::array<asio::const_buffer, SendQueue::kGatherMax> gather_;  // the write in flight

  std::vector<std::coroutine_handle<>> parked_;  // handlers waiting in the pump for the queue

  // Last, and never written before a read uses it, so a slot that never connects costs no pages.
  std::array<char, kReadChunk> readBuffer_;
};

}  // namespace tallowmere
