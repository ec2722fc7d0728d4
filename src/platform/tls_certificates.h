#pragma once
// The certificates HTTPS serves: one TLS context per certificate and key pair, picked by the
// server name a client asks for (SNI), the last pair for every other name; the session-ticket
// keys all contexts of a set share; and the identities of the files a pair was read from, so a
// caller can tell when to load a set anew. A loaded set never changes: connections keep the set
// they began with, and a new set serves only new connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/types.h>

#include "platform/file_identity.h"

namespace tallowmere {

/// One certificate record: the host it serves and the two PEM files. The certificate file may
/// hold the chain after the certificate; the key file may be the same file.
struct CertificateRecord {
  std::string host;  // a name, or "*.example.com" for any one label in front of example.com
  std::string certificateFile;
  std::string keyFile;

  bool operator==(const CertificateRecord&) const = default;
};

/// A pair given as PEM text instead of files (a self-signed pair made in memory).
struct CertificatePem {
  std::string host;
  std::string certificatePem;
  std::string keyPem;
};

/// The identities of a record's two files as their status shows them, symlinks followed.
struct PairIdentity {
  FileIdentity certificate;
  FileIdentity key;

  bool operator==(const PairIdentity&) const = default;
};

/// What asking for a record's identities gave.
struct PairIdentityRead {
  PairIdentity identity;
  std::string error;  // names the file that could not be asked ("" when both could)
};

/// The identities of `record`'s two files now (stat, symlinks followed).
PairIdentityRead IdentitiesOf(const CertificateRecord& record);

/// Whether the record host `pattern` serves `serverName`: equal without regard to ASCII case,
/// or, for "*.example.com", one non-empty label in front of "example.com".
bool HostMatches(std::string_view pattern, std::string_view serverName) noexcept;

/// The session-ticket keys of one or more certificate sets: random, in memory only, a new one
/// every `lifetime`, the current key and the two before it accepted. Shared by every context
/// of a set (and by a set loaded anew, when the caller passes them on), so a ticket resumes
/// whichever context issued it. Thread-safe: every event-loop thread uses it.
class TicketKeys {
 public:
  /// How long one key encrypts new tickets.
  static constexpr std::chrono::seconds kLifetime = std::chrono::hours(12);
  /// Keys accepted for decryption: the current one and the two before it.
  static constexpr std::size_t kKept = 3;
  /// The clock rotation is measured on (steady: a wall-clock step never ages the keys).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  /// Keys made on first use, rotated by `clock`.
  explicit TicketKeys(std::chrono::seconds lifetime = kLifetime, Clock clock = {});
  ~TicketKeys();
  TicketKeys(const TicketKeys&) = delete;
  TicketKeys& operator=(const TicketKeys&) = delete;

  /// Starts a new current key now, the oldest beyond kKept forgotten; false when no random
  /// bytes could be had (the keys stay as they were).
  bool Rotate();
  /// Keys held now.
  std::size_t Count() const;

  /// OpenSSL's ticket callback for encryption: the current key's name, a fresh IV and both
  /// contexts set up. 1 when done, 0 to issue no ticket.
  int Encrypt(unsigned char name[16], unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac);
  /// OpenSSL's ticket callback for decryption: 1 with the current key, 2 with an older one (the
  /// client gets a new ticket), 0 for a name not held (a full handshake follows), -1 on error.
  int Decrypt(const unsigned char name[16], const unsigned char* iv, EVP_CIPHER_CTX* cipher,
              EVP_MAC_CTX* mac);

 private:
  /// One key: its public name in the ticket, and the secret halves for AES and HMAC.
  struct Key {
    unsigned char name[16];
    unsigned char aes[32];
    unsigned char hmac[32];
    std::chrono::steady_clock::time_point made;
  };
  /// Adds a new current key; the caller holds the lock.
  bool RotateLocked(std::chrono::steady_clock::time_point now);
  /// The rotation clock's time now.
  std::chrono::steady_clock::time_point Now() const;

  const std::chrono::seconds lifetime_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::vector<Key> keys_;  // newest first; guarded by mutex_
};

/// An immutable set of TLS contexts, one per pair, in record order.
class CertificateSet {
 public:
  /// One loaded pair.
  struct Pair {
    std::string host;
    SSL_CTX* context = nullptr;  // owned by the set
    PairIdentity identity;       // of the files as read (zero for a pair given as text)
  };

  ~CertificateSet();
  CertificateSet(const CertificateSet&) = delete;
  CertificateSet& operator=(const CertificateSet&) = delete;

  /// The pairs in record order; never empty in a loaded set.
  const std::vector<Pair>& Pairs() const noexcept { return pairs_; }
  /// The index of the pair that serves `serverName`: the first record that names it exactly,
  /// else the first wildcard that covers it, else the last record (also for no name at all).
  std::size_t PairFor(std::string_view serverName) const noexcept;
  /// The context a connection begins with, before the client's server name is known.
  SSL_CTX* DefaultContext() const noexcept { return pairs_.back().context; }
  /// The ticket keys every context of the set uses; pass them to the next load to keep
  /// clients' tickets valid across it.
  const std::shared_ptr<TicketKeys>& Tickets() const noexcept { return tickets_; }
  /// The BIO method the set's engines read and write through; lives as long as the set, which
  /// every engine keeps.
  BIO_METHOD* EngineBioMethod() const noexcept { return bioMethod_; }

 private:
  friend struct CertificateSetBuilder;
  /// Only a load makes a set, so no set is ever empty.
  CertificateSet() = default;

  std::vector<Pair> pairs_;
  std::shared_ptr<TicketKeys> tickets_;
  BIO_METHOD* bioMethod_ = nullptr;  // owned
};

/// What loading a set gave.
struct CertificateSetLoad {
  std::shared_ptr<const CertificateSet> set;  // null on an error
  std::string error;  // names the file at fault, never holds a secret ("" when loaded)
};

/// Files read per pair at most: far above any real chain, so a wrong path cannot fill memory.
constexpr std::size_t kMaxPemFileBytes = 1024 * 1024;

/// Loads every record's pair from its files; the first pair that fails refuses the whole set.
/// `tickets` null: new keys of the set's own.
CertificateSetLoad LoadCertificateSet(const std::vector<CertificateRecord>& records,
                                      std::shared_ptr<TicketKeys> tickets = nullptr);

/// The same from pairs given as PEM text.
CertificateSetLoad CertificateSetFromPem(const std::vector<CertificatePem>& pairs,
                                         std::shared_ptr<TicketKeys> tickets = nullptr);

}  // namespace tallowmere
