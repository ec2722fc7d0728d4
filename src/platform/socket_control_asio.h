#pragma once
// The socket control on Asio: one non-blocking listener and the slot sockets 1 to 1023, all
// driven by completion handlers on the loop's one thread. Operations the core calls never wait
// and never raise an event; every event comes from a handler the loop runs later.

#include <array>
#include <coroutine>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/socket_control.h"

namespace tallowmere {

/// The socket control of the real server, on the loop's io_context.
class SocketControlAsio final : public SocketControl {
 public:
  /// Bytes the inbox may hold before reading pauses until GetData takes them.
  static constexpr std::size_t kInboxPause = 64 * 1024;
  /// Unsent bytes above which the pump parks a handler until the queue drains.
  static constexpr std::size_t kPumpHold = 256 * 1024;
  /// The most queued pieces one write gathers.
  static constexpr std::size_t kGatherMax = 64;
  /// The most connections accepted in one wakeup before other handlers get a turn.
  static constexpr int kAcceptBatch = 64;
  /// Unsent bytes up to which a handler that is still producing (paused in the pump) keeps adding
  /// to the queue before the write starts, so a head and its first pieces leave in one write.
  static constexpr std::size_t kCoalesceMax = 64 * 1024;
  /// Bytes one read of a slot socket may take; kept small because every held connection has one.
  static constexpr std::size_t kReadChunk = 2 * 1024;

  /// A control whose handlers run on `io` and whose events go to `events`.
  SocketControlAsio(asio::io_context& io, SocketEvents& events);
  ~SocketControlAsio() override;
  SocketControlAsio(const SocketControlAsio&) = delete;
  SocketControlAsio& operator=(const SocketControlAsio&) = delete;

  // The operations of SocketControl; what each promises is written on the interface.
  /// Closes any earlier listener, then binds a fresh one to `port` (0: the system picks).
  bool ListenerBind(int32_t port, std::string_view address, std::string& reason) override;
  bool ListenerListen(std::string& reason) override;
  void ListenerClose() override;
  bool ListenerListening(int32_t port) const override;

  bool Create(int16_t Index) override;
  bool Exists(int16_t Index) const override;
  void Accept(int16_t Index, int32_t requestID) override;
  void SendData(int16_t Index, std::string_view Data) override;
  void SendFile(int16_t Index, std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                int64_t length) override;
  void GetData(int16_t Index, std::string& Data) override;
  void Close(int16_t Index) override;
  int State(int16_t Index) const override;
  std::string RemoteHostIP(int16_t Index) const override;
  std::size_t Queued(int16_t Index) const override;
  void Pump(int16_t Index, std::coroutine_handle<> resume) override;

  /// The stop path: closes the listener, every slot and every lingering socket at once; handlers
  /// still parked in the pump are dropped without being resumed (their owner frees the frames).
  void CloseAll();

  /// The port the listener is bound to (0 when it never was); lets callers bind port 0.
  uint16_t LocalPort() const { return port_; }

 private:
  struct Slot;
  struct Lingerer;
  using LingerList = std::list<Lingerer>;

  Slot* Find(int16_t Index) const;

  // Listener.
  bool OpenAndBind(uint16_t port, std::string& reason);
  void WaitForConnections();
  void AcceptBatch();
  void OfferPending();
  void RetryPendingSoon();
  void PostListenerError(const std::error_code& ec);

  // Slots.
  void StartRead(int16_t Index, Slot& slot);
  void OnRead(int16_t Index, uint32_t generation, const std::error_code& ec, std::size_t n);
  void Flush(int16_t Index, uint32_t generation);
  void FlushNow(int16_t Index, Slot& slot);
  bool WriteAtOnce(int16_t Index, Slot& slot);
  void Consume(Slot& slot, std::size_t n);
  void CloseSocket(Slot& slot);
  void StartWrite(int16_t Index, Slot& slot);
  void OnWritten(int16_t Index, uint32_t generation, const std::error_code& ec, std::size_t n);
  void Fail(int16_t Index, Slot& slot, const std::error_code& ec);
  void DropQueue(Slot& slot);
  void ResumeParked(Slot& slot);
  /// Open while an event handler of a slot runs: flushes asked for meanwhile wait for its end
  /// instead of a turn of the loop each, and the pieces queued by then leave together.
  struct DispatchScope {
    explicit DispatchScope(SocketControlAsio& control) : control_(control) {
      ++control_.dispatching_;
    }
    ~DispatchScope() { control_.EndDispatch(); }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    SocketControlAsio& control_;
  };
  void EndDispatch();
  void PostResume(std::coroutine_handle<> resume);
  void PostSlotResume(int16_t Index, Slot& slot, std::coroutine_handle<> resume);

  // Piece buffers, reused so that steady sending allocates nothing.
  struct Piece;
  std::unique_ptr<Piece> TakePiece();
  void RecyclePiece(std::unique_ptr<Piece> piece);
  void QueuePiece(int16_t Index, Slot& slot, std::unique_ptr<Piece> piece);
  /// The last queued text piece when `extra` more bytes may join it (no write in flight, still
  /// small enough to be reused), else nullptr.
  Piece* OpenTail(Slot& slot, std::size_t extra);

  // One write step, of the text pieces at the head or of the file run at the head.
  std::size_t GatherText(Slot& slot);
  std::size_t WriteFileRun(Slot& slot, std::error_code& ec, std::size_t* attempted = nullptr);

  // Lingering close.
  void Linger(asio::ip::tcp::socket& socket);
  void LingerRead(LingerList::iterator it);
  /// Arms the one timer that closes closers still waiting when their time is up.
  void ArmLingerSweep();

  asio::io_context& io_;
  SocketEvents& events_;

  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  bool hasPort_ = false;
  asio::ip::address address_ = asio::ip::address_v4::any();  // where the listener binds
  bool listening_ = false;
  bool waitArmed_ = false;
  uint32_t listenerGeneration_ = 0;  // bumped by every close so stale listener handlers step aside
  bool listenerErrorPosted_ = false;
  asio::steady_timer backoff_;  // the pause after the process ran out of descriptors or memory

  asio::ip::tcp::socket pending_;  // accepted, waiting for a slot
  asio::ip::tcp::endpoint pendingPeer_;
  bool hasPending_ = false;
  int32_t pendingID_ = 0;
  int32_t lastRequestID_ = 0;
  bool retryPosted_ = false;

  std::array<std::unique_ptr<Slot>, kMaxSlot + 1> slots_;

  std::vector<std::unique_ptr<Piece>> freePieces_;

  LingerList lingering_;
  LingerList idleLingerers_;  // finished closers kept for reuse
  asio::steady_timer lingerSweep_;
  bool sweepArmed_ = false;
  std::unique_ptr<char[]> discard_;  // where lingering sockets' late bytes go
  int dispatching_ = 0;  // event handlers of slots running now (nested when one resumes another)
  std::vector<std::pair<int16_t, uint32_t>> flushAfter_;  // slot and generation to flush after
  std::vector<std::pair<int16_t, uint32_t>> flushing_;    // the list being walked just now
};

}  // namespace tallowmere
