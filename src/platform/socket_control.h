#pragma once
// The socket control as the server uses it: one listener and slot sockets 1 to 1023, operations
// that never wait and events that arrive later on the loop's thread. The core talks to sockets
// only through this interface; tests put a fake behind it. No Asio here.

#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tallowmere {

/// Socket states as the control reports them; only closed and connected carry meaning.
enum SocketState : int {
  sckClosed = 0,
  sckConnected = 7,
  sckClosing = 8,  // the peer ended before any answer began: the slot is to be freed
  sckError = 9,
};

/// The details an error event carries; the server's handlers log and close without reading them.
struct SocketError {
  int16_t Number = 0;
  std::string Description;
};

/// What the control reports; the server implements it.
class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  /// A client has connected to the listener; `requestID` goes to Accept.
  virtual void sckListener_ConnectionRequest(int32_t requestID) = 0;
  /// The listener failed.
  virtual void sckListener_Error(const SocketError& error) = 0;
  /// Bytes have arrived on slot `Index` that GetData has not taken.
  virtual void www_DataArrival(int16_t Index, int32_t bytesTotal) = 0;
  /// Part of slot `Index`'s send queue has left.
  virtual void www_SendProgress(int16_t Index, int32_t bytesSent, int32_t bytesRemaining) = 0;
  /// Slot `Index`'s send queue has become empty.
  virtual void www_SendComplete(int16_t Index) = 0;
  /// The peer of slot `Index` ended its side before any answer began (its state is no longer 7).
  /// A peer that ends its side during the answer raises nothing: the answer goes on.
  virtual void www_Close(int16_t Index) = 0;
  /// Slot `Index`'s socket failed.
  virtual void www_Error(int16_t Index, const SocketError& error) = 0;
};

/// The operations of the listener and the slot family.
class SocketControl {
 public:
  /// The highest slot number the family can hold.
  static constexpr int16_t kMaxSlot = 1023;

  virtual ~SocketControl() = default;

  /// Binds the listener to `port` on the IP address `address` (IPv4 or IPv6), or on every local
  /// IPv4 address when `address` is empty; false with a reason when it cannot.
  virtual bool ListenerBind(int32_t port, std::string_view address, std::string& reason) = 0;
  /// Starts listening on the port bound last (after a Close too); false with a reason.
  virtual bool ListenerListen(std::string& reason) = 0;
  /// Stops listening; connections waiting on the listener are dropped. Closing twice is harmless.
  virtual void ListenerClose() = 0;
  /// Whether the listener is listening on `port` at `address` now (empty: every local IPv4
  /// address, as ListenerBind takes it), so a load can keep a listener that needs no change.
  virtual bool ListenerListening(int32_t port, std::string_view address) const = 0;
  /// A connection waiting for a slot is offered again soon (a kept connection has gone idle, or
  /// a slot may have become worth taking); nothing happens when none waits.
  virtual void ListenerOfferAgain() = 0;
  /// Whether this machine can listen on IPv6 at all: one dual-stack socket on "::" that takes
  /// IPv4 clients too.
  virtual bool DualStackAvailable() const = 0;

  /// Creates slot socket `Index` (1 to kMaxSlot); false when it exists already or cannot be made.
  virtual bool Create(int16_t Index) = 0;
  /// Whether slot socket `Index` has been created.
  virtual bool Exists(int16_t Index) const = 0;
  /// The closed slot socket `Index` takes over the connection `requestID`; its state becomes 7.
  virtual void Accept(int16_t Index, int32_t requestID) = 0;
  /// Queues `Data` on slot `Index` and returns at once; ignored unless connected. A queue that
  /// would pass its bound of unsent bytes closes the connection instead.
  virtual void SendData(int16_t Index, std::string_view Data) = 0;
  /// Queues `length` bytes of `file` from 0-based `offset` on slot `Index`, sent straight from the
  /// file with no copy through the server; the file stays open until they have left. Bytes that
  /// are no longer in the file when their turn comes (it shrank) end the connection, so nothing
  /// is ever sent in their place. Ignored unless connected.
  virtual void SendFile(int16_t Index, std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                        int64_t length) = 0;
  /// Moves every byte that has arrived on slot `Index` and was not taken before into `Data`.
  virtual void GetData(int16_t Index, std::string& Data) = 0;
  /// Slot `Index`'s input no longer matters (its answer began, and the connection closes after
  /// it): what arrives from now on is read and dropped with no DataArrival, and the peer's end of
  /// input no longer ends the connection. Also ends input that HoldInput was holding. With
  /// `moreComing` the client may still be sending (bytes followed its request, or it announced a
  /// body), so its close lingers to read them rather than reset it.
  virtual void EndInput(int16_t Index, bool moreComing) = 0;
  /// Slot `Index`'s answer began on a connection that stays open for the next request: input
  /// waits, unread and undelivered (GetData gives nothing), until ResumeInput; the peer's end of
  /// input no longer ends the connection while the answer lasts.
  virtual void HoldInput(int16_t Index) = 0;
  /// Slot `Index`'s answer has left whole and its connection stays: input reaches the server
  /// again. A DataArrival follows on the next turn when bytes wait, held by the socket or (when
  /// `pending`) by the server; the peer's end of input met meanwhile then comes as Close once
  /// what waited has been delivered and begins no answer.
  virtual void ResumeInput(int16_t Index, bool pending) = 0;
  /// Ends slot `Index`'s connection; its state becomes 0 at once. Closing a closed socket does nothing.
  virtual void Close(int16_t Index) = 0;
  /// The state of slot socket `Index` (0 for one that does not exist).
  virtual int State(int16_t Index) const = 0;
  /// The peer's address as text, for the log.
  virtual std::string RemoteHostIP(int16_t Index) const = 0;
  /// Bytes queued on slot `Index` that have not been written yet.
  virtual std::size_t Queued(int16_t Index) const = 0;

  /// The event pump: `resume` runs again after every event pending now has been handled, and not
  /// before slot `Index`'s send queue has drained below a bounded size (or the socket is no
  /// longer connected), so a slow client never makes the server hold a whole file in memory.
  virtual void Pump(int16_t Index, std::coroutine_handle<> resume) = 0;
};

/// Declares every operation of SocketControl as an override, for a class that implements them
/// all (the control on Asio, the tests' fake), so the list is written once, here.
#define TALLOWMERE_SOCKET_CONTROL_OPERATIONS                                                  \
  bool ListenerBind(int32_t port, std::string_view address, std::string& reason) override;   \
  bool ListenerListen(std::string& reason) override;                                         \
  void ListenerClose() override;                                                             \
  bool ListenerListening(int32_t port, std::string_view address) const override;             \
  void ListenerOfferAgain() override;                                                        \
  bool DualStackAvailable() const override;                                                  \
  bool Create(int16_t Index) override;                                                       \
  bool Exists(int16_t Index) const override;                                                 \
  void Accept(int16_t Index, int32_t requestID) override;                                    \
  void SendData(int16_t Index, std::string_view Data) override;                              \
  void SendFile(int16_t Index, std::shared_ptr<const ReadOnlyFile> file, int64_t offset,     \
                int64_t length) override;                                                    \
  void GetData(int16_t Index, std::string& Data) override;                                   \
  void EndInput(int16_t Index, bool moreComing) override;                                    \
  void HoldInput(int16_t Index) override;                                                    \
  void ResumeInput(int16_t Index, bool pending) override;                                    \
  void Close(int16_t Index) override;                                                        \
  int State(int16_t Index) const override;                                                   \
  std::string RemoteHostIP(int16_t Index) const override;                                    \
  std::size_t Queued(int16_t Index) const override;                                          \
  void Pump(int16_t Index, std::coroutine_handle<> resume) override

/// `co_await EventPump(control, Index)`: the paused handler lets every pending event run first.
struct EventPump {
  SocketControl& control;
  int16_t Index;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { control.Pump(Index, h); }
  void await_resume() const noexcept {}
};

}  // namespace tallowmere
