/*
 * Builds throwaway certificates and plays the TLS client against a server engine, passing
 * ciphertext as strings. TestAuthority signs certificates whose PEM text SetFor turns into the
 * server's set, while TestClient keeps OpenSSL between two memory buffers: Receive fills one,
 * Advance does the TLS work, and TakeOutput empties the other. Exchange shuttles bytes between
 * both ends until they fall quiet. Broken fixtures end the process through Abort, whereas a failed
 * handshake or read is recorded in the client for the test to inspect.
 */
#include "support/tls_peers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tallowmere::testing {

namespace {

/// Stops the test process: a fixture that cannot be made makes every check meaningless.
[[noreturn]] void Abort(const char* what) {
  std::fprintf(stderr, "TLS test fixture: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// The pointer leads into the BIO's own buffer, and reading it this way consumes nothing. The copy
// must be made before the BIO is freed or reset.
std::string TextOf(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// With no cipher and no passphrase the key is written unencrypted, so loading it never asks for a
// password.
std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr ||
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Abort("key not written");
  }
  std::string text = TextOf(bio);
  BIO_free(bio);
  return text;
}

std::string CertificateText(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, certificate) != 1) Abort("certificate not written");
  std::string text = TextOf(bio);
  BIO_free(bio);
  return text;
}

// The context tells OpenSSL which certificates to draw values from: "hash", for one, is computed
// from the subject's public key, so that key must be set first. X509_add_ext stores a copy, hence
// the free at the end.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) Abort("extension");
  X509_EXTENSION_free(extension);
}

/// A certificate for `subjectKey` named `name`, signed by `issuerKey` as `issuer` (itself when
/// null); the caller adds the extensions before Sign.
X509* NewCertificate(const std::string& name, EVP_PKEY* subjectKey, X509* issuer) {
  X509* certificate = X509_new();
  // Issuer and serial together identify a certificate, so each one made in this process gets a new
  // number. The increment comes first, so the first serial is 2.
  static std::atomic<long> serial{1};
  if (certificate == nullptr || X509_set_version(certificate, X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 7) == nullptr ||
      X509_set_pubkey(certificate, subjectKey) != 1) {
    Abort("certificate");
  }
  // The name must be filled in before it is used as the issuer: a root copies its own subject
  // there.
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(certificate,
                           issuer != nullptr ? X509_get_subject_name(issuer) : subject) != 1) {
    Abort("certificate name");
  }
  return certificate;
}

}  // namespace

std::string NewKeyPem() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) Abort("key");
  std::string text = KeyPem(key);
  EVP_PKEY_free(key);
  return text;
}

TestAuthority::TestAuthority(const std::string& name, const TestAuthority* parent) {
  key_ = EVP_EC_gen("P-256");
  if (key_ == nullptr) Abort("authority key");
  X509* issuer = parent != nullptr ? parent->certificate_ : nullptr;
  certificate_ = NewCertificate(name, key_, issuer);
  // A root has no issuer yet, so it stands as its own signer.
  X509* signer = issuer != nullptr ? issuer : certificate_;
  AddExtension(certificate_, signer, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate_, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate_, signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names, dates and extensions; a later
  // change would invalidate it. X509_sign returns the signature's length, so success is any
  // positive value, not just 1.
  if (X509_sign(certificate_, parent != nullptr ? parent->key_ : key_, EVP_sha256()) <= 0) {
    Abort("authority signature");
  }
}

TestAuthority::~TestAuthority() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

// The pair carries the host certificate alone, without its authority's. Under an authority that
// has a parent, the client must get the rest of the chain some other way, such as through
// ClientOptions::trusted.
PemPair TestAuthority::Issue(const std::string& host) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) Abort("host key");
  X509* certificate = NewCertificate(host, key, certificate_);
  AddExtension(certificate, certificate_, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate, certificate_, NID_ext_key_usage, "serverAuth");
  AddExtension(certificate, certificate_, NID_subject_alt_name, ("DNS:" + host).c_str());
  if (X509_sign(certificate, key_, EVP_sha256()) <= 0) Abort("host signature");
  PemPair pair{CertificateText(certificate), KeyPem(key)};
  X509_free(certificate);
  EVP_PKEY_free(key);
  return pair;
}

std::string TestAuthority::CertificatePem() const { return CertificateText(certificate_); }

TestClient::TestClient(const ClientOptions& options) {
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) Abort("client context");
  if (options.anySecurityLevel) SSL_CTX_set_security_level(context_, 0);
  if (options.minVersion != 0) SSL_CTX_set_min_proto_version(context_, options.minVersion);
  if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(context_, options.maxVersion);
  if (!options.ciphers.empty() && SSL_CTX_set_cipher_list(context_, options.ciphers.c_str()) != 1) {
    Abort("client ciphers");
  }
  // No client cache: with one, a session a TLS 1.3 connection resumed is marked spent, and the
  // rotation tests resume with one session several times.
  SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
  if (!options.trusted.empty()) {
    BIO* bio = BIO_new_mem_buf(options.trusted.data(), static_cast<int>(options.trusted.size()));
    X509_STORE* store = SSL_CTX_get_cert_store(context_);
    // Reads one certificate after another until none is left. The store takes its own reference,
    // so each is freed here, and the read that finds no more leaves an error in the queue, which
    // is cleared below.
    while (X509* authority = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, authority);
      X509_free(authority);
    }
    ERR_clear_error();
    BIO_free(bio);
    // From here on a certificate that does not verify fails the handshake. Without trusted
    // authorities the client keeps OpenSSL's default and goes on whatever the certificate.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(context_);
  // An empty memory BIO asks for a retry instead of reporting the end of the stream, so running
  // out of input shows up as SSL_ERROR_WANT_READ in Advance.
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || in_ == nullptr || out_ == nullptr) Abort("client");
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_connect_state(ssl_);
  if (!options.serverName.empty()) SSL_set_tlsext_host_name(ssl_, options.serverName.c_str());
  const std::string& verifyHost =
      options.verifyHost.empty() ? options.serverName : options.verifyHost;
  if (!options.trusted.empty() && !verifyHost.empty()) SSL_set1_host(ssl_, verifyHost.c_str());
  if (!options.alpn.empty()) {
    std::string wire;
    for (const std::string& protocol : options.alpn) {
      // ALPN wants each name behind one length byte: "h2" becomes 02 'h' '2'. A name must
      // therefore have 1 to 255 bytes.
      wire.push_back(static_cast<char>(protocol.size()));
      wire += protocol;
    }
    SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned int>(wire.size()));
  }
  if (options.session != nullptr && SSL_set_session(ssl_, options.session) != 1) Abort("session");
}

TestClient::~TestClient() {
  // OpenSSL marks the session of a connection freed before its close as not resumable; the
  // tests resume with sessions of connections they simply drop.
  SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN);
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

void TestClient::Receive(std::string_view ciphertext) {
  if (!ciphertext.empty()) BIO_write(in_, ciphertext.data(), static_cast<int>(ciphertext.size()));
  Advance();
}

std::string TestClient::TakeOutput() {
  std::string text = TextOf(out_);
  (void)BIO_reset(out_);  // a memory BIO always resets
  return text;
}

// A failure is final: later calls return at once and reason_ keeps the first cause. The error
// queue is emptied before any TLS call because SSL_get_error also looks there, and an old entry
// could turn a plain wait for input into a failure.
void TestClient::Advance() {
  if (failed_) return;
  ERR_clear_error();
  if (!handshakeDone_) {
    const int result = SSL_do_handshake(ssl_);
    if (result != 1) {
      if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
        failed_ = true;
        const unsigned long code = ERR_get_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        reason_ = reason != nullptr ? reason : "failed";
      }
      ERR_clear_error();
      return;
    }
    handshakeDone_ = true;
  }
  // Reads until input runs out, at most 1024 times 16384 bytes (16 MiB) per call. These reads also
  // take in what TLS 1.3 sends after the handshake, such as session tickets, so they matter even
  // when no plaintext is due.
  for (int reads = 0; reads < 1024; ++reads) {
    char chunk[16384];
    std::size_t got = 0;
    const int result = SSL_read_ex(ssl_, chunk, sizeof chunk, &got);
    if (result == 1) {
      plain_.append(chunk, got);
      continue;
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_ZERO_RETURN) peerClosed_ = true;
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_ZERO_RETURN) {
      failed_ = true;
      const unsigned long code = ERR_get_error();
      const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
      reason_ = reason != nullptr ? reason : "failed";
    }
    break;
  }
  ERR_clear_error();
}

std::string TestClient::TakePlain() {
  std::string plain;
  plain.swap(plain_);
  return plain;
}

// Call this only after the handshake: a write still waiting for the server's bytes does not
// succeed, and that ends the process. The ciphertext stays in out_ until TakeOutput.
void TestClient::Write(std::string_view plain) {
  std::size_t written = 0;
  if (SSL_write_ex(ssl_, plain.data(), plain.size(), &written) != 1) Abort("client write");
}

void TestClient::Shutdown() {
  (void)SSL_shutdown(ssl_);  // only the close_notify matters here, not whether the peer's came
  ERR_clear_error();
}

SSL_SESSION* TestClient::Session() const {
  // SSL_get1_session adds a reference, which is dropped here if the session cannot be resumed and
  // otherwise passes to the caller.
  SSL_SESSION* session = SSL_get1_session(ssl_);
  if (session != nullptr && SSL_SESSION_is_resumable(session) != 1) {
    SSL_SESSION_free(session);
    return nullptr;
  }
  return session;
}

bool TestClient::Resumed() const { return SSL_session_reused(ssl_) == 1; }

bool TestClient::Verified() const {
  // The verify result is also X509_V_OK when the server sent no certificate, so its presence is
  // checked as well.
  return SSL_get0_peer_certificate(ssl_) != nullptr && SSL_get_verify_result(ssl_) == X509_V_OK;
}

bool TestClient::PeerCertificateFor(const std::string& host) const {
  X509* peer = SSL_get0_peer_certificate(ssl_);
  return peer != nullptr && X509_check_host(peer, host.c_str(), host.size(), 0, nullptr) == 1;
}

std::string TestClient::Version() const { return SSL_get_version(ssl_); }

ExchangeSeen Exchange(TestClient& client, TlsEngine& server) {
  ExchangeSeen seen;
  // Makes the client write its first handshake message; without it both sides would be silent in
  // the first round and the loop would end.
  client.Advance();
  for (int round = 0; round < 32; ++round) {
    const std::string toServer = client.TakeOutput();
    // Feeds the engine at most 16 KiB at a time: 40 KiB go in as 16, 16 and 8.
    for (std::size_t at = 0; at < toServer.size(); at += 16 * 1024) {
      seen.last = server.Receive(std::string_view(toServer).substr(at, 16 * 1024));
      // Exchange carries small talk; a test of the bounds feeds the engine itself.
      if (seen.last == TlsStatus::Refused) Abort("the server refused input in an exchange");
      seen.handshakeDone = seen.handshakeDone || seen.last == TlsStatus::HandshakeDone;
    }
    std::string toClient;
    server.TakeOutput(toClient);
    client.Receive(toClient);
    if (toServer.empty() && toClient.empty()) break;
  }
  return seen;
}

std::shared_ptr<const CertificateSet> SetFor(const TestAuthority& authority,
                                             const std::vector<std::string>& hosts,
                                             std::shared_ptr<TicketKeys> tickets) {
  std::vector<CertificatePem> pairs;
  // Every host gets a certificate and key of its own. A set that cannot be built ends the process,
  // so callers never see null.
  for (const std::string& host : hosts) {
    PemPair pair = authority.Issue(host);
    pairs.push_back({host, pair.certificate, pair.key});
  }
  CertificateSetLoad load = CertificateSetFromPem(pairs, std::move(tickets));
  if (!load.set) {
    std::fprintf(stderr, "TLS test fixture: %s\n", load.error.c_str());
    std::abort();
  }
  return load.set;
}

}  // namespace tallowmere::testing
