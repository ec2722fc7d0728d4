#pragma once
// The other side of the TLS tests, all in memory: a certificate authority that issues host
// certificates, and an OpenSSL client on memory BIOs that talks to a server engine through
// Exchange. Nothing touches a socket or a file.

#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

#include "platform/tls_engine.h"

namespace tallowmere::testing {

/// A certificate and its key, as PEM.
struct PemPair {
  std::string certificate;
  std::string key;
};

/// A new P-256 key that belongs to no certificate, as PEM.
std::string NewKeyPem();

/// A certificate authority made in memory: a root, or one signed by `parent`.
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name, const TestAuthority* parent = nullptr);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  /// A server certificate for `host` (subject name and DNS name) with a key of its own.
  PemPair Issue(const std::string& host) const;
  /// The authority's own certificate.
  std::string CertificatePem() const;

 private:
  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
};

/// How a test client connects.
struct ClientOptions {
  std::string serverName;  // sent as SNI; empty: none
  std::string trusted;     // PEM of the authorities to verify with; empty: no check
  std::string verifyHost;  // the name the certificate must carry; empty: serverName
  int minVersion = 0;      // TLS1_2_VERSION, ...; 0: the library's default
  int maxVersion = 0;
  std::string ciphers;             // TLS 1.2 cipher list; empty: the default
  std::vector<std::string> alpn;   // protocols offered, in order
  SSL_SESSION* session = nullptr;  // a session to resume (not taken over)
  bool anySecurityLevel = false;   // allow what the default security level refuses
};

/// An OpenSSL client on memory BIOs.
class TestClient {
 public:
  explicit TestClient(const ClientOptions& options);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  /// Gives the client ciphertext from the server.
  void Receive(std::string_view ciphertext);
  /// The ciphertext the client has written since the last call.
  std::string TakeOutput();
  /// Runs the handshake and reads as far as the input allows.
  void Advance();

  bool HandshakeDone() const { return handshakeDone_; }
  bool Failed() const { return failed_; }
  const std::string& FailureReason() const { return reason_; }
  /// Whether the server's close_notify came.
  bool PeerClosed() const { return peerClosed_; }
  /// Plaintext read so far, taken out.
  std::string TakePlain();

  /// Encrypts `plain` for the server.
  void Write(std::string_view plain);
  /// Queues the client's close_notify.
  void Shutdown();

  /// The session to resume with, once its ticket came (the caller frees it); null before.
  SSL_SESSION* Session() const;
  bool Resumed() const;
  /// Whether the server's certificate verified against the trusted authorities.
  bool Verified() const;
  /// Whether the server's certificate carries `host`.
  bool PeerCertificateFor(const std::string& host) const;
  /// The protocol version agreed, as OpenSSL names it ("TLSv1.3").
  std::string Version() const;
  SSL* Ssl() const { return ssl_; }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  std::string plain_;
  std::string reason_;
  bool handshakeDone_ = false;
  bool failed_ = false;
  bool peerClosed_ = false;
};

/// What the server engine said along an exchange.
struct ExchangeSeen {
  bool handshakeDone = false;  // some Receive said HandshakeDone
  TlsStatus last = TlsStatus::NeedMore;
};

/// Moves bytes between client and server until neither has any to send (32 rounds at most).
ExchangeSeen Exchange(TestClient& client, TlsEngine& server);

/// A set of one pair for `host` issued by `authority`, its error in the test log when it fails.
std::shared_ptr<const CertificateSet> SetFor(const TestAuthority& authority,
                                             const std::vector<std::string>& hosts,
                                             std::shared_ptr<TicketKeys> tickets = nullptr);

}  // namespace tallowmere::testing
