// The memory-BIO TLS engine: one BIO of our own stands for the network on both sides, reading
// the held ciphertext (then the caller's fresh bytes, in place) and writing into the output.

#include "platform/tls_engine.h"

#include <algorithm>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tallowmere {

namespace {

/// Gives a buffer's memory back: an idle connection should hold none.
void Release(std::string& buffer) { std::string().swap(buffer); }

/// Whether `c` may begin or continue a method token.
constexpr bool IsMethodByte(char c, bool first) noexcept {
  return (c >= 'A' && c <= 'Z') || (!first && c == '-');
}

}  // namespace

PlainHttpGuess GuessPlainHttp(std::string_view firstBytes) noexcept {
  if (firstBytes.empty()) return PlainHttpGuess::Undecided;
  for (std::size_t i = 0; i < firstBytes.size(); ++i) {
    const char c = firstBytes[i];
    if (c == ' ') return i > 0 ? PlainHttpGuess::Yes : PlainHttpGuess::No;
    if (!IsMethodByte(c, i == 0) || i >= kMaxMethodLength) return PlainHttpGuess::No;
  }
  return PlainHttpGuess::Undecided;
}

std::string_view ChooseApplicationProtocol(std::string_view offered) noexcept {
  // The whole list must be well formed before any of it is trusted.
  for (std::size_t at = 0; at < offered.size();) {
    const std::size_t length = static_cast<unsigned char>(offered[at]);
    if (length == 0 || length > offered.size() - at - 1) return {};
    at += 1 + length;
  }
  for (const std::string_view served : kServedProtocols) {
    for (std::size_t at = 0; at < offered.size();) {
      const std::size_t length = static_cast<unsigned char>(offered[at]);
      const std::string_view name = offered.substr(at + 1, length);
      if (name == served) return name;
      at += 1 + length;
    }
  }
  return {};
}

/// The BIO between OpenSSL and one engine's buffers.
struct TlsEngineBio {
  static TlsEngine& EngineOf(BIO* bio) { return *static_cast<TlsEngine*>(BIO_get_data(bio)); }

  static int Write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    EngineOf(bio).output_.append(data, size);  // never full: Send bounds what goes in
    *written = size;
    return 1;
  }

  static int Read(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    TlsEngine& engine = EngineOf(bio);
    std::size_t copied = 0;
    if (engine.inputTaken_ < engine.input_.size()) {
      copied = std::min(size, engine.input_.size() - engine.inputTaken_);
      std::copy_n(engine.input_.data() + engine.inputTaken_, copied, data);
      engine.inputTaken_ += copied;
    }
    if (copied < size && !engine.fresh_.empty()) {
      const std::size_t more = std::min(size - copied, engine.fresh_.size());
      std::copy_n(engine.fresh_.data(), more, data + copied);
      engine.fresh_.remove_prefix(more);
      copied += more;
    }
    if (copied == 0) {
      BIO_set_retry_read(bio);  // the network never ends here: the caller tells of an end
      *read = 0;
      return 0;
    }
    *read = copied;
    return 1;
  }

  static long Control(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;  // written bytes are in the output already
  }

  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

};

BIO_METHOD* NewEngineBioMethod() {
  // A fixed type rather than BIO_get_new_index(): that hands out at most a few hundred indices
  // per process, and every load of a certificate set makes a method. Nothing looks BIOs up by it.
  constexpr int kEngineBioType = 0x7E | BIO_TYPE_SOURCE_SINK;
  BIO_METHOD* made = BIO_meth_new(kEngineBioType, "tallowmere TLS engine");
  if (made != nullptr) {
    BIO_meth_set_write_ex(made, TlsEngineBio::Write);
    BIO_meth_set_read_ex(made, TlsEngineBio::Read);
    BIO_meth_set_ctrl(made, TlsEngineBio::Control);
    BIO_meth_set_create(made, TlsEngineBio::Create);
  }
  return made;
}

TlsEngine::TlsEngine(std::shared_ptr<const CertificateSet> certificates)
    : certificates_(std::move(certificates)) {
  if (!certificates_ || certificates_->Pairs().empty()) {
    failed_ = true;
    reason_ = "no certificates";
    return;
  }
  BIO_METHOD* method = certificates_->EngineBioMethod();
  ssl_ = SSL_new(certificates_->DefaultContext());
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);  // accepts null
    failed_ = true;
    reason_ = "out of memory";
    ERR_clear_error();
    return;
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);  // one BIO both ways: the connection owns its one reference
  SSL_set_accept_state(ssl_);
}

TlsEngine::~TlsEngine() {
  // Before the certificate set goes: the connection's contexts point back at it.
  SSL_free(ssl_);
}

std::size_t TlsEngine::InputRoom() const noexcept {
  if (failed_ || peerClosed_) return 0;
  const std::size_t held = input_.size() - inputTaken_;
  return held < kMaxHeldInput ? kMaxHeldInput - held : 0;
}

TlsStatus TlsEngine::Receive(std::string_view ciphertext) {
  if (failed_) return TlsStatus::Failed;
  if (peerClosed_) return TlsStatus::PeerClosed;
  if (ciphertext.size() > InputRoom()) {
    // The plaintext taken since may let the held input move on and make room.
    Advance();
    KeepUnconsumed();
    if (failed_) return TlsStatus::Failed;
    if (peerClosed_) return TlsStatus::PeerClosed;
    if (ciphertext.size() > InputRoom()) return TlsStatus::Refused;
  }
  fresh_ = ciphertext;
  const TlsStatus status = Advance();
  KeepUnconsumed();
  return status;
}

void TlsEngine::KeepUnconsumed() {
  if (failed_ || peerClosed_ || (fresh_.empty() && inputTaken_ == input_.size())) {
    Release(input_);  // all consumed, or nothing more is read after an end
    inputTaken_ = 0;
  } else if (!fresh_.empty()) {
    input_.erase(0, inputTaken_);
    inputTaken_ = 0;
    input_.append(fresh_);
  }
  fresh_ = {};
}

TlsStatus TlsEngine::Advance() {
  ERR_clear_error();
  bool doneNow = false;
  if (!handshakeDone_) {
    const int result = SSL_do_handshake(ssl_);
    if (result != 1) {
      if (SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ) return TlsStatus::NeedMore;
      Fail("handshake failed");
      return TlsStatus::Failed;
    }
    handshakeDone_ = true;
    doneNow = true;
  }
  while (PlainPending() < kMaxHeldPlain) {
    char chunk[16 * 1024];  // one record's most
    const std::size_t room = std::min(sizeof chunk, kMaxHeldPlain - PlainPending());
    std::size_t got = 0;
    const int result = SSL_read_ex(ssl_, chunk, room, &got);
    if (result == 1) {
      if (plainTaken_ > 0) {
        plain_.erase(0, plainTaken_);
        plainTaken_ = 0;
      }
      plain_.append(chunk, got);
      continue;
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ) break;
    if (error == SSL_ERROR_ZERO_RETURN) {
      peerClosed_ = true;
      ERR_clear_error();
      break;
    }
    Fail("record failed");
    return TlsStatus::Failed;
  }
  if (peerClosed_) return TlsStatus::PeerClosed;
  if (PlainPending() > 0) return TlsStatus::PlainReady;
  return doneNow ? TlsStatus::HandshakeDone : TlsStatus::NeedMore;
}

void TlsEngine::Fail(const char* fallback) {
  failed_ = true;
  const unsigned long code = ERR_get_error();  // the oldest: the cause, not its consequences
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  reason_ = reason != nullptr ? reason : fallback;
  if (reason_.size() > kMaxReasonLength) reason_.resize(kMaxReasonLength);
  for (char& c : reason_) {
    if (c < 0x20 || c > 0x7E) c = '?';  // OpenSSL's own table; kept printable all the same
  }
  // Nothing more will be read: whatever was held is let go at once.
  Release(input_);
  inputTaken_ = 0;
  Release(plain_);
  plainTaken_ = 0;
  fresh_ = {};
}

std::size_t TlsEngine::TakePlain(std::string& out, std::size_t max) {
  const std::size_t taken = std::min(max, PlainPending());
  out.append(plain_, plainTaken_, taken);
  plainTaken_ += taken;
  if (plainTaken_ == plain_.size()) {
    Release(plain_);
    plainTaken_ = 0;
  }
  return taken;
}

bool TlsEngine::Send(std::string_view plain) {
  if (!handshakeDone_ || failed_ || closed_) return false;
  if (OutputPending() > kMaxHeldOutput || plain.size() > kMaxHeldOutput - OutputPending()) {
    return false;
  }
  if (plain.empty()) return true;
  ERR_clear_error();
  std::size_t written = 0;
  if (SSL_write_ex(ssl_, plain.data(), plain.size(), &written) != 1) {
    Fail("write failed");
    return false;
  }
  return true;
}

void TlsEngine::TakeOutput(std::string& out) {
  if (out.empty() && outputTaken_ == 0) {
    out.swap(output_);
  } else {
    out.append(output_, outputTaken_);
  }
  Release(output_);
  outputTaken_ = 0;
}

void TlsEngine::OutputSent(std::size_t n) noexcept {
  outputTaken_ += std::min(n, OutputPending());
  if (outputTaken_ == output_.size()) {
    output_.clear();  // kept for the next records of an answer under way
    outputTaken_ = 0;
  }
}

void TlsEngine::ReleaseIdleBuffers() {
  if (OutputPending() == 0) {
    Release(output_);
    outputTaken_ = 0;
  }
  if (PlainPending() == 0) {
    Release(plain_);
    plainTaken_ = 0;
  }
  if (HeldInput() == 0) {
    Release(input_);
    inputTaken_ = 0;
  }
}

std::size_t TlsEngine::DiscardPlain() {
  const std::size_t dropped = PlainPending();
  Release(plain_);
  plainTaken_ = 0;
  return dropped;
}

void TlsEngine::Close() {
  if (closed_) return;
  closed_ = true;
  if (failed_ || !handshakeDone_) return;  // no close_notify before the handshake's end
  ERR_clear_error();
  // Queues close_notify; the result says only whether the peer's came already.
  (void)SSL_shutdown(ssl_);
  ERR_clear_error();
}

std::string_view TlsEngine::ServerName() const noexcept {
  if (ssl_ == nullptr) return {};
  const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::string_view TlsEngine::Protocol() const noexcept {
  if (ssl_ == nullptr) return {};
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl_, &data, &length);
  return data != nullptr ? std::string_view(reinterpret_cast<const char*>(data), length)
                         : std::string_view();
}

bool TlsEngine::Resumed() const noexcept {
  return ssl_ != nullptr && SSL_session_reused(ssl_) == 1;
}

}  // namespace tallowmere
