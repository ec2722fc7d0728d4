#pragma once
// The socket control on Asio: the listener, the slot family's connection sockets 1 to 1023 and
// the lingering closes they share, all driven by completion handlers on the loop's one thread.
// Operations the core calls never wait and never raise an event; every event comes from a
// handler the loop runs later.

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

  // The operations of SocketControl; what each promises is written on the interface.
  /// Closes any earlier listener, then binds a fresh one to `port` (0: the system picks).
  bool ListenerBind(int32_t port, std::string_view address, std::string& reason) override;
  bool ListenerListen(std::string& reason) override;
  void ListenerClose() override;
  bool ListenerListening(int32_t port, std::string_view address) const override;
  bool DualStackAvailable() const override;

  bool Create(int16_t Index) override;
  bool Exists(int16_t Index) const override;
  void Accept(int16_t Index, int32_t requestID) override;
  void SendData(int16_t Index, std::string_view Data) override;
  void SendFile(int16_t Index, std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                int64_t length) override;
  void GetData(int16_t Index, std::string& Data) override;
  void EndInput(int16_t Index) override;
  void HoldInput(int16_t Index) override;
  void ResumeInput(int16_t Index, bool pending) override;
  void Close(int16_t Index) override;
  int State(int16_t Index) const override;
  std::string RemoteHostIP(int16_t Index) const override;
  std::size_t Queued(int16_t Index) const override;
  void Pump(int16_t Index, std::coroutine_handle<> resume) override;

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
};

}  // namespace tallowmere
