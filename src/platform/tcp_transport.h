#pragma once
// The plain TCP transport: reads without waiting, a send queue written in gathered writes or
// straight from a held file, the pump, and the lingering close. Never knows HTTP; one object
// serves the connections of one slot one after another.

#include <memory>

#include "platform/accepted_connection.h"
#include "platform/event_loop.h"
#include "platform/transport.h"

namespace tallowmere {

/// One slot's TCP transport on one loop.
class TcpTransport final : public Transport {
 public:
  /// A transport with no connection yet, whose handlers run on `loop`.
  explicit TcpTransport(EventLoop& loop);
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  /// Takes over `connection`; the transport must have no connection (never attached, or ended).
  void Attach(AcceptedConnection&& connection);

  ReadResult Read(std::string& into, std::size_t room) override;
  void WaitReadable(std::coroutine_handle<> waiter) override;
  void DropInput() override;
  void Send(std::string_view bytes) override;
  void SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset, int64_t length) override;
  void Pump(std::coroutine_handle<> waiter) override;
  bool Flush(std::coroutine_handle<> waiter) override;
  std::size_t Queued() const noexcept override;
  bool Broken() const noexcept override;
  uint64_t Progress() const noexcept override;
  void End(bool expectMore) override;
  void Abort() override;
  std::string PeerAddress() const override;
  bool Secure() const noexcept override { return false; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere
