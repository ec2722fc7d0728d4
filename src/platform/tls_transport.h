#pragma once
// The TLS transport (HTTPS): the same contract as the plain one, over a memory-BIO engine.
// Received bytes go into the engine and its plaintext out to the connection; what the connection
// queues waits as plaintext with the same piece, hold and bound rules as the plain transport,
// and is sealed into records only as the socket takes them, so one write carries many records
// and a file's bytes are read (never sent from the file) just before they are encrypted. Never
// knows HTTP, except for the short plain answer to a plain HTTP request on its port; one object
// serves the connections of one slot one after another.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/accepted_connection.h"
#include "platform/event_loop.h"
#include "platform/tls_certificates.h"
#include "platform/transport.h"

namespace tallowmere {

/// One slot's TLS transport on one loop.
class TlsTransport final : public Transport {
 public:
  /// How long a client has from the accept to complete its handshake.
  static constexpr std::chrono::seconds kHandshakeTime{10};
  /// Plaintext sealed into records at most before the socket is written to: enough for one
  /// write to carry several full records, little enough to hold per connection while it waits.
  static constexpr std::size_t kSealBurst = 64 * 1024;
  /// The answer to plain HTTP on a TLS port, whole.
  static constexpr std::string_view kPlainHttpAnswer =
      "HTTP/1.0 400 Bad Request\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 67\r\n"
      "Connection: close\r\n"
      "\r\n"
      "This port speaks HTTPS only: use https:// in front of the address.\n";

  /// Told once per connection why its handshake failed, in a few words of the library's (never
  /// key material nor the client's bytes).
  using FailureLog = std::function<void(std::string_view reason)>;

  /// A transport with no connection yet, whose handlers run on `loop`.
  explicit TlsTransport(EventLoop& loop);
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  /// Where failed handshakes are told; none by default.
  void SetFailureLog(FailureLog log);
  /// Takes over `connection`, served with `certificates` for its whole life; the transport must
  /// have no connection (never attached, or ended). Its handshake deadline starts now.
  void Attach(AcceptedConnection&& connection, std::shared_ptr<const CertificateSet> certificates);
  /// Whether the handshake has completed.
  bool HandshakeDone() const noexcept;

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
  bool Secure() const noexcept override { return true; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere
