#pragma once
// One HTTPS connection's TLS, on memory alone: the caller feeds the ciphertext it received and
// takes the plaintext out, hands plaintext in and drains the ciphertext to send (into its send
// queue, so one write carries many records). Every buffer is bounded, and an idle connection
// holds none. Never touches a socket or a clock.
//
// Also the two pure decisions of a TLS port's front: whether the first bytes are plain HTTP
// (answered with a short plain 400 instead of an alert) and which application protocol to
// speak from a client's ALPN list.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/types.h>

#include "platform/tls_certificates.h"

namespace tallowmere {

/// What the first bytes received on a TLS port look like.
enum class PlainHttpGuess {
  No,         // not a plain HTTP request: give them to the engine
  Yes,        // a method token and a blank: a plain HTTP request
  Undecided,  // too few bytes to tell yet
};

/// Whether `firstBytes` begin like a plain HTTP request: an upper-case method token (letters,
/// maybe a '-' after the first) of at most kMaxMethodLength bytes and a blank. A TLS record
/// begins with a byte below 0x20, so a single byte mostly tells.
PlainHttpGuess GuessPlainHttp(std::string_view firstBytes) noexcept;

/// The longest method token GuessPlainHttp waits for.
constexpr std::size_t kMaxMethodLength = 20;

/// The protocols the server speaks over TLS, most wanted first ("h2" would go in front).
inline constexpr std::string_view kServedProtocols[] = {"http/1.1"};

/// A new BIO method for engines: one per certificate set, which every engine of the set keeps
/// alive through the set; null when OpenSSL cannot make one.
BIO_METHOD* NewEngineBioMethod();

/// The protocol to speak given a client's ALPN list in its wire form (each name after a length
/// byte): the first of kServedProtocols the list holds, as a view into `offered`; empty when
/// none is offered or the list is malformed (the connection then goes on without ALPN).
std::string_view ChooseApplicationProtocol(std::string_view offered) noexcept;

/// What one Receive came to. Output to send may be pending after any of them.
enum class TlsStatus {
  NeedMore,       // nothing new: more ciphertext is wanted
  HandshakeDone,  // the handshake completed now; no plaintext yet
  PlainReady,     // plaintext waits in TakePlain
  PeerClosed,     // the peer sent its close_notify (any plaintext before it waits too)
  Failed,         // the connection failed: send the output (an alert), log the reason, close
  Refused,        // nothing was taken: held bytes are at their bound, take plaintext first
};

/// The server side of one TLS connection.
class TlsEngine {
 public:
  /// Ciphertext received but not yet consumed that the engine holds at most.
  static constexpr std::size_t kMaxHeldInput = 64 * 1024;
  /// Plaintext decrypted but not yet taken above which no more is decrypted.
  static constexpr std::size_t kMaxHeldPlain = 64 * 1024;
  /// Ciphertext produced but not yet drained above which Send refuses.
  static constexpr std::size_t kMaxHeldOutput = 256 * 1024;
  /// Bytes a failure reason holds at most.
  static constexpr std::size_t kMaxReasonLength = 80;

  /// A connection served with `certificates`, which it keeps for its life.
  explicit TlsEngine(std::shared_ptr<const CertificateSet> certificates);
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  /// Takes all of `ciphertext` and goes on as far as it allows; takes none (Refused) when the
  /// held input would pass kMaxHeldInput even after going on with it. Receive({}) goes on with
  /// held input once TakePlain made room. After a failure or the peer's close_notify, further
  /// input is dropped.
  TlsStatus Receive(std::string_view ciphertext);
  /// Ciphertext the engine may still take now.
  std::size_t InputRoom() const noexcept;
  /// Appends up to `max` bytes of plaintext to `out`; the count appended.
  std::size_t TakePlain(std::string& out, std::size_t max);
  /// Plaintext waiting.
  std::size_t PlainPending() const noexcept { return plain_.size() - plainTaken_; }

  /// Encrypts all of `plain` into the output; false (nothing taken) before the handshake is
  /// done, after Close or a failure, or when the output would pass kMaxHeldOutput.
  bool Send(std::string_view plain);
  /// Ciphertext waiting to be sent: handshake records, application data, alerts.
  std::size_t OutputPending() const noexcept { return output_.size() - outputTaken_; }
  /// Appends all waiting ciphertext to `out`.
  void TakeOutput(std::string& out);
  /// The waiting ciphertext in place, for a write straight from it; valid until the next call
  /// that produces or consumes output.
  std::string_view Output() const noexcept {
    return std::string_view(output_).substr(outputTaken_);
  }
  /// `n` bytes from the front of Output() have been sent.
  void OutputSent(std::size_t n) noexcept;
  /// Gives back the memory of buffers that hold nothing now, so an idle connection holds none;
  /// buffers in use stay as they are.
  void ReleaseIdleBuffers();
  /// Drops the plaintext waiting (a connection whose input no longer matters); the count.
  std::size_t DiscardPlain();
  /// Ciphertext received and held, not yet consumed.
  std::size_t HeldInput() const noexcept { return input_.size() - inputTaken_; }
  /// Queues close_notify (when the handshake is done); Send refuses from now on.
  void Close();

  bool HandshakeDone() const noexcept { return handshakeDone_; }
  bool Failed() const noexcept { return failed_; }
  /// Why it failed, short, for one log line: OpenSSL's reason ("no shared cipher", "wrong
  /// version number", "unsupported protocol"), never key material nor the peer's bytes.
  std::string_view FailureReason() const noexcept { return reason_; }
  bool PeerClosed() const noexcept { return peerClosed_; }
  /// Whether Close was called.
  bool Closed() const noexcept { return closed_; }
  /// The name the client asked for (SNI); empty without one.
  std::string_view ServerName() const noexcept;
  /// The protocol agreed by ALPN; empty when none was.
  std::string_view Protocol() const noexcept;
  /// Whether the handshake resumed a session from a ticket.
  bool Resumed() const noexcept;

 private:
  friend struct TlsEngineBio;
  /// Runs the handshake and the reads as far as the input and the plaintext bound allow.
  TlsStatus Advance();
  /// Holds what OpenSSL left of the caller's bytes; lets go of what it consumed.
  void KeepUnconsumed();
  /// Records a failure from OpenSSL's error queue (or `fallback`) and drops the held buffers.
  void Fail(const char* fallback);

  std::shared_ptr<const CertificateSet> certificates_;
  SSL* ssl_ = nullptr;
  std::string input_;  // ciphertext held; from inputTaken_ on not yet consumed
  std::size_t inputTaken_ = 0;
  std::string_view fresh_;  // during Receive: the caller's bytes not yet consumed
  std::string plain_;       // plaintext; from plainTaken_ on not yet taken
  std::size_t plainTaken_ = 0;
  std::string output_;  // ciphertext; from outputTaken_ on not yet sent
  std::size_t outputTaken_ = 0;
  std::string reason_;
  bool handshakeDone_ = false;
  bool failed_ = false;
  bool peerClosed_ = false;
  bool closed_ = false;
};

}  // namespace tallowmere
