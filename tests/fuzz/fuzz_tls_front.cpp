// Fuzzes the front of a TLS port with any bytes a client may send: the plain-HTTP guess, the
// ALPN choice and a server engine (a self-signed pair made once). The guess never changes its
// mind as bytes come; the engine holds no more than its bounds, ends the same whether the bytes
// come at once or in pieces, and a failure's reason is a short printable text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/self_signed.h"
#include "platform/tls_certificates.h"
#include "platform/tls_engine.h"

namespace {

using tallowmere::TlsEngine;
using tallowmere::TlsStatus;

const std::shared_ptr<const tallowmere::CertificateSet>& Certificates() {
  static const std::shared_ptr<const tallowmere::CertificateSet> set = [] {
    const tallowmere::SelfSigned made = tallowmere::MakeSelfSigned({{"localhost"}, {"127.0.0.1"}});
    FUZZ_CHECK(made.error.empty(), "no self-signed pair");
    const tallowmere::CertificateSetLoad load =
        tallowmere::CertificateSetFromPem({{"localhost", made.certificatePem, made.keyPem}});
    FUZZ_CHECK(load.set != nullptr, "the self-signed pair does not load");
    return load.set;
  }();
  return set;
}

/// How an engine ended after all the bytes.
struct Ending {
  bool failed = false;
  bool handshakeDone = false;
  bool peerClosed = false;
  std::string reason;
};

/// Feeds `bytes` to a fresh engine in pieces of `piece` bytes, checking the bounds after each.
Ending Feed(std::string_view bytes, std::size_t piece) {
  TlsEngine engine(Certificates());
  std::string sink;
  std::string plain;
  for (std::size_t at = 0, rounds = 0; at < bytes.size(); ++rounds) {
    FUZZ_CHECK(rounds <= 2 * bytes.size() + 2, "an engine that takes nothing and never ends");
    const std::string_view chunk = bytes.substr(at, piece);
    const TlsStatus status = engine.Receive(chunk);
    if (status == TlsStatus::Refused) {
      FUZZ_CHECK(engine.PlainPending() > 0, "refused with no plaintext to take");
      engine.TakePlain(plain, TlsEngine::kMaxHeldPlain);
      plain.clear();
    } else {
      at += chunk.size();
    }
    FUZZ_CHECK(engine.PlainPending() <= TlsEngine::kMaxHeldPlain, "plaintext past its bound");
    FUZZ_CHECK(engine.InputRoom() <= TlsEngine::kMaxHeldInput, "input room past its bound");
    FUZZ_CHECK(engine.OutputPending() <= TlsEngine::kMaxHeldOutput, "output past its bound");
    engine.TakeOutput(sink);
    sink.clear();
    if (engine.Failed()) {
      FUZZ_CHECK(status == TlsStatus::Failed, "a failure Receive did not report");
      FUZZ_CHECK(engine.InputRoom() == 0, "a failed engine still takes input");
    }
  }
  Ending ending{engine.Failed(), engine.HandshakeDone(), engine.PeerClosed(),
                std::string(engine.FailureReason())};
  if (ending.failed) {
    FUZZ_CHECK(!ending.reason.empty(), "a failure without a reason");
    FUZZ_CHECK(ending.reason.size() <= TlsEngine::kMaxReasonLength, "a long reason");
    for (const char c : ending.reason) {
      FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a reason with a byte a log line would escape");
    }
    FUZZ_CHECK(engine.Receive("more") == TlsStatus::Failed, "a failed engine came back");
    FUZZ_CHECK(engine.OutputPending() == 0, "a failed engine answered again");
  }
  engine.Close();
  FUZZ_CHECK(!engine.Send("x"), "a closed engine sends");
  return ending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // A guess once made stays made as more bytes arrive.
  const tallowmere::PlainHttpGuess whole = tallowmere::GuessPlainHttp(bytes);
  for (std::size_t n = 1; n <= size && n <= tallowmere::kMaxMethodLength + 1; ++n) {
    const tallowmere::PlainHttpGuess early = tallowmere::GuessPlainHttp(bytes.substr(0, n));
    if (early != tallowmere::PlainHttpGuess::Undecided) {
      FUZZ_CHECK(early == whole, "the plain-HTTP guess changed its mind");
    }
  }

  // The protocol chosen is one the server speaks, taken from the list itself.
  const std::string_view chosen = tallowmere::ChooseApplicationProtocol(bytes);
  if (!chosen.empty()) {
    FUZZ_CHECK(chosen == "http/1.1", "a protocol the server does not speak");
    FUZZ_CHECK(
        chosen.data() >= bytes.data() && chosen.data() + chosen.size() <= bytes.data() + size,
        "a protocol from outside the list");
  }

  if (size > TlsEngine::kMaxHeldInput) return 0;
  const Ending atOnce = Feed(bytes, size == 0 ? 1 : size);
  const Ending inPieces = Feed(bytes, 1 + size % 97);
  FUZZ_CHECK(atOnce.failed == inPieces.failed && atOnce.reason == inPieces.reason &&
                 atOnce.handshakeDone == inPieces.handshakeDone &&
                 atOnce.peerClosed == inPieces.peerClosed,
             "the same bytes in pieces ended otherwise");
  return 0;
}
