#pragma once
// One connection and its one coroutine, for its whole life: read a request head (bounded by
// length and by a deadline the sweep keeps), answer it, write the answer, then read the next or
// end. What belongs to one request lives in that coroutine's frame; what the worker's rules and
// the idle sweep read of the connection is here, and nothing else.

#include <cstdint>
#include <string>
#include <string_view>

#include "connection/connection_host.h"
#include "platform/task.h"
#include "platform/transport.h"

namespace tallowmere {

/// The longest request head a client may send, in bytes.
constexpr std::size_t kMaxRequestLength = 20000;

/// One slot's connection: a new one starts in it each time the slot takes a client.
class Connection : public PooledFrames {
 public:
  /// Where the connection is in its life, as the worker's rules see it.
  enum class Stage : uint8_t {
    Free,       // no connection
    Reading,    // a request is arriving (or is yet to arrive on a fresh connection)
    Answering,  // an answer is being made or sent
    Idle,       // a kept connection waits for its next request with nothing of it yet
    Ending,     // told to end; its coroutine has yet to see it
  };

  /// The connection of slot `slot` (1 to 1023), run for `host` over `transport`, which outlives it.
  Connection(int16_t slot, ConnectionHost& host, Transport& transport);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// The next connection runs over `transport` (another of the slot's, which outlives it);
  /// only while the slot is free.
  void Use(Transport& transport) noexcept { transport_ = &transport; }

  /// The life of a connection the transport has just taken, from its first byte to its end;
  /// started by the worker as a root. `nowMs` is the accept's time on the steady clock.
  Task Run(int64_t nowMs);

  /// Ends the connection now (the idle sweep, the pool's rules, the stop): its transport closes
  /// gently, and its coroutine ends at its next turn.
  void End();

  int16_t Slot() const noexcept { return slot_; }
  Stage CurrentStage() const noexcept { return stage_; }
  /// When the request under way began to arrive (the accept, the end of the previous answer, or
  /// a kept connection's first byte after it idled), on the steady clock in milliseconds.
  int64_t RequestSinceMs() const noexcept { return requestSinceMs_; }
  /// Bytes of the request under way that have arrived.
  std::size_t RequestBytes() const noexcept { return input_.size(); }
  /// While idle: when it began to wait, and its place among the idle (lower waited longer).
  int64_t IdleSinceMs() const noexcept { return idleSinceMs_; }
  uint64_t IdleTicket() const noexcept { return idleTicket_; }
  /// How long it may stay idle, in seconds (http.dat keepalive when it went idle).
  int32_t KeepAliveSeconds() const noexcept { return keepAliveSeconds_; }
  /// The last sign of life (bytes of a request, an answer's progress), on the steady clock.
  int64_t LastLifeMs() const noexcept { return lastLifeMs_; }
  /// Notes what the idle sweep sees of progress at `nowMs`: a transport that sent something
  /// since the last look counts as a sign of life.
  void NoteProgress(int64_t nowMs) noexcept;

 private:
  /// Answers the head at the start of the input (`end` bytes long), or the text that cannot be
  /// read (`refused`); `keep`: the connection stays for another request once it has left.
  Task Serve(std::size_t end, bool refused, bool& keep);
  /// Drops the empty lines a client may send between requests on a kept connection.
  void SkipEmptyLines();
  /// Whether `text`, which begins with no GET or HEAD, is read to the end of its head rather
  /// than refused as it arrives: a served folder answers every method (405, or 204 to a CORS
  /// preflight), and with CORS on OPTIONS is answered in any configuration.
  bool ReadsOtherMethod(std::string_view text) const;

  const int16_t slot_;
  ConnectionHost& host_;
  Transport* transport_;  // never null
  Stage stage_ = Stage::Free;
  std::string input_;          // what arrived and was not answered yet
  std::size_t scanned_ = 0;    // bytes of input_ known to hold no end of a head
  bool bareLineFeed_ = false;  // a line feed without its CR was seen in those bytes
  int32_t requests_ = 0;       // requests whose answer began on this connection
  bool expectMore_ = false;    // bytes followed the last request, or it announced a body
  std::string peer_;           // the client's address as the access log shows it, read once
  int64_t requestSinceMs_ = 0;
  int64_t idleSinceMs_ = 0;
  uint64_t idleTicket_ = 0;
  int32_t keepAliveSeconds_ = 0;
  int64_t lastLifeMs_ = 0;
  uint64_t progressSeen_ = 0;
};

}  // namespace tallowmere
