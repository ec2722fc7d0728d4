// Loading certificate pairs into TLS contexts with the server's protocol settings, the SNI
// switch between them, and the rotated session-ticket keys they share.

#include "platform/tls_certificates.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/ascii_bytes.h"
#include "platform/tls_engine.h"

namespace tallowmere {

namespace {

/// The session id context every context of a set shares, so a session made under one SNI
/// context resumes under another.
constexpr unsigned char kSessionContext[] = "tallowmere";

/// `name` as error texts show a file: in double quotes.
std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

/// The reason of the oldest error OpenSSL queued (its own static text), the queue cleared.
std::string TakeOpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? std::string(reason) : std::string("unknown reason");
}

/// A file's content with the identity of what was read.
struct FileRead {
  std::string content;
  FileIdentity identity;
  std::string error;
};

/// Reads the whole of `path` (symlinks followed), at most kMaxPemFileBytes.
FileRead ReadPemFile(const std::string& path) {
  FileRead read;
  // Non-blocking, so a path that names a FIFO is refused below instead of waiting for a writer
  // for ever; a regular file reads the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    read.error = Quoted(path) + " could not be read: " + std::strerror(errno);
    return read;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    read.error = Quoted(path) + " could not be read: " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    read.error = Quoted(path) + " could not be read: not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxPemFileBytes) {
    read.error = Quoted(path) + " could not be read: larger than 1 MiB";
  } else {
    read.identity = IdentityOf(info);
    read.content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t have = 0;
    while (have < read.content.size()) {
      const ssize_t n = ::read(fd, read.content.data() + have, read.content.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read.error = Quoted(path) + " could not be read: " + std::strerror(errno);
        break;
      }
      if (n == 0) break;  // shrank while read: what is there is what there is
      have += static_cast<std::size_t>(n);
    }
    read.content.resize(have);
  }
  ::close(fd);  // read-only: a failing close loses nothing
  return read;
}

/// Wipes a text that held a private key before its memory goes back to the heap.
void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

/// Never asks for a passphrase: an encrypted key is refused, not prompted for on a terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

/// The certificate set a context belongs to (its app data).
const CertificateSet* SetOf(const SSL_CTX* context) {
  return static_cast<const CertificateSet*>(SSL_CTX_get_app_data(context));
}

/// Switches a connection to the context of the name it asked for.
int OnServerName(SSL* ssl, int*, void*) {
  const CertificateSet* set = SetOf(SSL_get_SSL_CTX(ssl));
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (set == nullptr || name == nullptr) return SSL_TLSEXT_ERR_OK;  // the default serves
  SSL_CTX* wanted = set->Pairs()[set->PairFor(name)].context;
  if (wanted != SSL_get_SSL_CTX(ssl) && SSL_set_SSL_CTX(ssl, wanted) == nullptr) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  return SSL_TLSEXT_ERR_OK;
}

/// Picks the protocol to speak from the client's ALPN list; none in common: no ALPN at all.
int OnAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
           unsigned int inLength, void*) {
  const std::string_view chosen =
      ChooseApplicationProtocol(std::string_view(reinterpret_cast<const char*>(in), inLength));
  if (chosen.empty()) return SSL_TLSEXT_ERR_NOACK;
  *out = reinterpret_cast<const unsigned char*>(chosen.data());
  *outLength = static_cast<unsigned char>(chosen.size());
  return SSL_TLSEXT_ERR_OK;
}

/// Hands ticket work to the keys of the context's set.
int OnTicket(SSL* ssl, unsigned char name[16], unsigned char iv[EVP_MAX_IV_LENGTH],
             EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, int encrypt) {
  const CertificateSet* set = SetOf(SSL_get_SSL_CTX(ssl));
  if (set == nullptr) return encrypt ? 0 : -1;
  TicketKeys& keys = *set->Tickets();
  if (encrypt) return keys.Encrypt(name, iv, cipher, mac);
  const int opened = keys.Decrypt(name, iv, cipher, mac);
  // A TLS 1.3 client uses each ticket once: a connection it resumed gets a new one, or its next
  // connection makes a full handshake.
  if (opened == 1 && SSL_version(ssl) == TLS1_3_VERSION) return 2;
  return opened;
}

/// The TLS 1.2 suites served, in the server's order; a client that prefers ChaCha20 (no AES in its
/// hardware) gets it.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

/// A context with the server's protocol settings and no certificate yet; null when OpenSSL
/// cannot make one.
std::unique_ptr<SSL_CTX, CtxFree> NewServerContext(const CertificateSet* set) {
  std::unique_ptr<SSL_CTX, CtxFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context) return context;
  SSL_CTX* ctx = context.get();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return nullptr;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  // TLS 1.2 with forward secrecy and AEAD only: the library's defaults still offer CBC suites,
  // whose padding checks leak timing. TLS 1.3's suites are all AEAD and stay the library's.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) return nullptr;
  // Buffers are freed whenever no record is under way: an idle connection keeps none.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // Resumption is by ticket alone: a server-side cache would grow with every handshake.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_timeout(ctx, static_cast<long>(TicketKeys::kLifetime.count()));
  SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
  if (SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1) != 1) {
    return nullptr;
  }
  SSL_CTX_set_app_data(ctx, const_cast<CertificateSet*>(set));
  SSL_CTX_set_tlsext_servername_callback(ctx, OnServerName);
  SSL_CTX_set_alpn_select_cb(ctx, OnAlpn, nullptr);
  SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, OnTicket);
  return context;
}

/// A PEM text in memory, read-only, for the OpenSSL readers.
std::unique_ptr<BIO, BioFree> MemoryBio(std::string_view text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

/// Whether the error OpenSSL queued says a PEM text held no block of the wanted kind.
bool NoSuchBlock() {
  const unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

/// What kind of private-key PEM block a text holds.
enum class KeyBlock { None, Plain, Encrypted };

/// The first private-key PEM block of `text` (plain, EC, RSA, or encrypted). Asked before
/// OpenSSL is: its key decoders say only "unsupported" for a text with no key, and "bad
/// decrypt" for one that wants a passphrase.
KeyBlock FindKeyBlock(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kKey = "PRIVATE KEY-----";
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    const std::size_t lineEnd = text.find('\n', at);
    std::string_view line =
        text.substr(at, lineEnd == std::string_view::npos ? text.npos : lineEnd - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanksAndTabs(line);
    if (line.size() < kKey.size() || line.substr(line.size() - kKey.size()) != kKey) continue;
    // PKCS#8 says so in its label; the older form in a header line after it.
    const bool encrypted = line.find("ENCRYPTED") != std::string_view::npos ||
                           text.substr(at, 200).find("Proc-Type: 4,ENCRYPTED") != text.npos;
    return encrypted ? KeyBlock::Encrypted : KeyBlock::Plain;
  }
  return KeyBlock::None;
}

/// How errors name the two texts of a pair.
struct PairNames {
  std::string certificate;  // "\"options/site.pem\"", or words for a text given in memory
  std::string key;
  std::string mismatch;  // the whole text for a key that is not the certificate's
};

/// Puts the certificate, its chain and the key into `ctx`; "" or the error.
std::string UsePair(SSL_CTX* ctx, std::string_view certificateText, std::string_view keyText,
                    const PairNames& names) {
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> certificates = MemoryBio(certificateText);
  if (!certificates) return "out of memory reading " + names.certificate;
  std::unique_ptr<X509, X509Free> leaf(
      PEM_read_bio_X509(certificates.get(), nullptr, NoPassphrase, nullptr));
  if (!leaf) {
    if (NoSuchBlock()) {
      ERR_clear_error();
      return names.certificate + " holds no certificate";
    }
    return names.certificate + " holds no readable certificate: " + TakeOpenSslReason();
  }
  if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1) {
    return names.certificate + " holds a certificate that cannot serve: " + TakeOpenSslReason();
  }
  // Whatever follows the certificate is its chain, in order.
  while (true) {
    std::unique_ptr<X509, X509Free> link(
        PEM_read_bio_X509(certificates.get(), nullptr, NoPassphrase, nullptr));
    if (!link) {
      if (!NoSuchBlock()) {
        return names.certificate +
               " holds a chain certificate that cannot be read: " + TakeOpenSslReason();
      }
      ERR_clear_error();  // the end of the text
      break;
    }
    if (SSL_CTX_add0_chain_cert(ctx, link.get()) != 1) {
      return names.certificate +
             " holds a chain certificate that cannot serve: " + TakeOpenSslReason();
    }
    (void)link.release();  // the context owns it now
  }

  switch (FindKeyBlock(keyText)) {
    case KeyBlock::None:
      return names.key + " holds no private key";
    case KeyBlock::Encrypted:
      return names.key + " holds a key under a passphrase, which the server cannot ask for";
    case KeyBlock::Plain:
      break;
  }
  std::unique_ptr<BIO, BioFree> keys = MemoryBio(keyText);
  if (!keys) return "out of memory reading " + names.key;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PrivateKey(keys.get(), nullptr, NoPassphrase, nullptr));
  if (!key) return names.key + " holds no readable private key: " + TakeOpenSslReason();
  // Checked before the context takes the key, which would refuse it in a text of its own.
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return names.mismatch;
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return names.key + " holds a key that cannot serve: " + TakeOpenSslReason();
  }
  return {};
}

}  // namespace

/// Fills a set under construction; the one place allowed to touch its pairs.
struct CertificateSetBuilder {
  std::shared_ptr<CertificateSet> set{new CertificateSet};

  explicit CertificateSetBuilder(std::shared_ptr<TicketKeys> tickets) {
    set->tickets_ = tickets ? std::move(tickets) : std::make_shared<TicketKeys>();
    set->bioMethod_ = NewEngineBioMethod();
  }

  /// The set once every pair is in; null (with `error`) when OpenSSL could not make its method.
  std::shared_ptr<const CertificateSet> Done(std::string& error) {
    if (set->bioMethod_ == nullptr) {
      ERR_clear_error();
      error = "no TLS engine could be made: out of memory";
      return nullptr;
    }
    return std::move(set);
  }

  /// Adds one pair; "" or the error.
  std::string Add(std::string host, std::string_view certificateText, std::string_view keyText,
                  const PairNames& names, const PairIdentity& identity) {
    std::unique_ptr<SSL_CTX, CtxFree> context = NewServerContext(set.get());
    if (!context) {
      ERR_clear_error();
      return "no TLS context could be made for " + names.certificate;
    }
    std::string error = UsePair(context.get(), certificateText, keyText, names);
    ERR_clear_error();
    if (!error.empty()) return error;
    set->pairs_.push_back({std::move(host), context.release(), identity});
    return {};
  }
};

CertificateSet::~CertificateSet() {
  for (Pair& pair : pairs_) SSL_CTX_free(pair.context);
  BIO_meth_free(bioMethod_);  // accepts null; no engine of the set is left to use it
}

std::size_t CertificateSet::PairFor(std::string_view serverName) const noexcept {
  if (!serverName.empty()) {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (EqualsIgnoringCase(pairs_[i].host, serverName)) return i;
    }
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (HostMatches(pairs_[i].host, serverName)) return i;
    }
  }
  return pairs_.size() - 1;
}

bool HostMatches(std::string_view pattern, std::string_view serverName) noexcept {
  if (EqualsIgnoringCase(pattern, serverName)) return true;
  if (pattern.size() < 3 || pattern.substr(0, 2) != "*.") return false;
  const std::string_view suffix = pattern.substr(1);  // ".example.com"
  if (serverName.size() <= suffix.size()) return false;
  const std::string_view label = serverName.substr(0, serverName.size() - suffix.size());
  return label.find('.') == std::string_view::npos &&
         EqualsIgnoringCase(serverName.substr(label.size()), suffix);
}

PairIdentityRead IdentitiesOf(const CertificateRecord& record) {
  PairIdentityRead read;
  struct stat info {};
  if (::stat(record.certificateFile.c_str(), &info) != 0) {
    read.error = Quoted(record.certificateFile) + " could not be read: " + std::strerror(errno);
    return read;
  }
  read.identity.certificate = IdentityOf(info);
  if (::stat(record.keyFile.c_str(), &info) != 0) {
    read.error = Quoted(record.keyFile) + " could not be read: " + std::strerror(errno);
    return read;
  }
  read.identity.key = IdentityOf(info);
  return read;
}

CertificateSetLoad LoadCertificateSet(const std::vector<CertificateRecord>& records,
                                      std::shared_ptr<TicketKeys> tickets) {
  CertificateSetLoad load;
  if (records.empty()) {
    load.error = "no certificate records";
    return load;
  }
  CertificateSetBuilder builder(std::move(tickets));
  for (const CertificateRecord& record : records) {
    FileRead certificate = ReadPemFile(record.certificateFile);
    if (!certificate.error.empty()) {
      load.error = std::move(certificate.error);
      return load;
    }
    FileRead key = ReadPemFile(record.keyFile);
    if (!key.error.empty()) {
      load.error = std::move(key.error);
      return load;
    }
    const std::string certificateName = Quoted(record.certificateFile);
    const std::string keyName = Quoted(record.keyFile);
    load.error = builder.Add(
        record.host, certificate.content, key.content,
        {certificateName, keyName,
         "the key in " + keyName + " does not match the certificate in " + certificateName},
        PairIdentity{certificate.identity, key.identity});
    Wipe(key.content);
    if (!load.error.empty()) return load;
  }
  load.set = builder.Done(load.error);
  return load;
}

CertificateSetLoad CertificateSetFromPem(const std::vector<CertificatePem>& pairs,
                                         std::shared_ptr<TicketKeys> tickets) {
  CertificateSetLoad load;
  if (pairs.empty()) {
    load.error = "no certificate records";
    return load;
  }
  CertificateSetBuilder builder(std::move(tickets));
  for (const CertificatePem& pair : pairs) {
    const std::string host = Quoted(pair.host);
    load.error = builder.Add(pair.host, pair.certificatePem, pair.keyPem,
                             {"the certificate text for " + host, "the key text for " + host,
                              "the key text for " + host + " does not match its certificate"},
                             PairIdentity{});
    if (!load.error.empty()) return load;
  }
  load.set = builder.Done(load.error);
  return load;
}

// ---- Ticket keys ------------------------------------------------------------------------------

TicketKeys::TicketKeys(std::chrono::seconds lifetime, Clock clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {
  keys_.reserve(kKept);  // never moved, so no copy of a key is left behind in freed memory
}

TicketKeys::~TicketKeys() {
  if (!keys_.empty()) OPENSSL_cleanse(keys_.data(), keys_.size() * sizeof(Key));
}

std::chrono::steady_clock::time_point TicketKeys::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool TicketKeys::RotateLocked(std::chrono::steady_clock::time_point now) {
  Key key{};
  if (RAND_bytes(key.name, sizeof key.name) != 1 || RAND_bytes(key.aes, sizeof key.aes) != 1 ||
      RAND_bytes(key.hmac, sizeof key.hmac) != 1) {
    OPENSSL_cleanse(&key, sizeof key);
    ERR_clear_error();
    return false;
  }
  key.made = now;
  if (keys_.size() == kKept) {
    OPENSSL_cleanse(&keys_.back(), sizeof(Key));
    keys_.pop_back();
  }
  keys_.insert(keys_.begin(), key);
  OPENSSL_cleanse(&key, sizeof key);
  return true;
}

bool TicketKeys::Rotate() {
  const auto now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  return RotateLocked(now);
}

std::size_t TicketKeys::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.size();
}

namespace {

/// Sets up the ticket cipher (AES-256-CBC) and MAC (HMAC-SHA256) with one key's halves.
bool SetUpTicketCrypto(const unsigned char* aes, const unsigned char* hmac, const unsigned char* iv,
                       EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, bool encrypt) {
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, const_cast<unsigned char*>(hmac), 32),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  const int done = encrypt ? EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, aes, iv)
                           : EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, aes, iv);
  return done == 1 && EVP_MAC_CTX_set_params(mac, params) == 1;
}

}  // namespace

int TicketKeys::Encrypt(unsigned char name[16], unsigned char* iv, EVP_CIPHER_CTX* cipher,
                        EVP_MAC_CTX* mac) {
  Key key{};
  {
    const auto now = Now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (keys_.empty() || now - keys_.front().made >= lifetime_) {
      // A key that cannot be renewed goes on serving rather than stopping every ticket.
      if (!RotateLocked(now) && keys_.empty()) return 0;
    }
    key = keys_.front();
  }
  const int ivLength = EVP_CIPHER_get_iv_length(EVP_aes_256_cbc());
  bool ready = RAND_bytes(iv, ivLength) == 1;
  std::memcpy(name, key.name, sizeof key.name);
  ready = ready && SetUpTicketCrypto(key.aes, key.hmac, iv, cipher, mac, true);
  OPENSSL_cleanse(&key, sizeof key);
  if (!ready) ERR_clear_error();
  return ready ? 1 : 0;  // no ticket rather than a failed handshake
}

int TicketKeys::Decrypt(const unsigned char name[16], const unsigned char* iv,
                        EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac) {
  Key key{};
  bool current = false;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (std::memcmp(keys_[i].name, name, sizeof key.name) == 0) {
        key = keys_[i];
        current = i == 0;
        found = true;
        break;
      }
    }
  }
  if (!found) return 0;
  const bool ready = SetUpTicketCrypto(key.aes, key.hmac, iv, cipher, mac, false);
  OPENSSL_cleanse(&key, sizeof key);
  if (!ready) {
    ERR_clear_error();
    return -1;
  }
  return current ? 1 : 2;
}

}  // namespace tallowmere
