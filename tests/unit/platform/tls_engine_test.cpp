// The TLS engine against an OpenSSL client in memory: the handshake and plaintext both ways,
// the versions and ciphers it refuses, garbage, the byte bounds, close_notify both ways and
// ALPN; and the two pure front decisions by tables.

#include "platform/tls_engine.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tls_peers.h"

namespace tallowmere {
namespace {

using namespace std::string_literals;
using testing::ClientOptions;
using testing::Exchange;
using testing::TestAuthority;
using testing::TestClient;

/// One authority and one set for the whole suite: making keys is the slow part.
class TlsEngineTest : public ::testing::Test {
 protected:
  // googletest runs this once before the suite's first test, so authority_ and set_ are in place
  // for every TEST_F here. The tests only read them, and each builds its own TestClient and
  // TlsEngine, so no connection state passes from one test to the next.
  static void SetUpTestSuite() {
    authority_ = new TestAuthority("Engine Test Root");
    set_ = new std::shared_ptr<const CertificateSet>(testing::SetFor(*authority_, {"site.test"}));
  }
  static void TearDownTestSuite() {
    delete set_;
    delete authority_;
  }

  // Options for a client that trusts only the suite's own root and asks for site.test, the one
  // name in the set. It reads authority_, so it can be called only between SetUpTestSuite and
  // TearDownTestSuite.
  static ClientOptions Verifying() {
    ClientOptions options;
    options.serverName = "site.test";
    options.trusted = authority_->CertificatePem();
    return options;
  }

  // Plain pointers, so that nothing is built before main or destroyed after it; the suite's set-up
  // and tear-down alone decide how long the objects live.
  static TestAuthority* authority_;
  static std::shared_ptr<const CertificateSet>* set_;
};

TestAuthority* TlsEngineTest::authority_ = nullptr;
std::shared_ptr<const CertificateSet>* TlsEngineTest::set_ = nullptr;

/// Whether `bytes` begin with a TLS alert record.
bool StartsWithAlert(const std::string& bytes) {
  // Seven bytes are the five of a record header and the two of an alert (level and description).
  // This knows only alerts sent in the clear: an encrypted TLS 1.3 alert carries the outer type of
  // application data, so a test after the handshake has to let the client decrypt it.
  return bytes.size() >= 7 && bytes[0] == '\x15' && bytes[1] == '\x03';
}

/// The pattern byte at `i` of a long test text, so a lost or doubled piece shows.
char PatternAt(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

// The step of 7 alone would repeat every 26 bytes and hide a loss of exactly 26; the i / 251 term
// shifts the sequence at each multiple of 251. Byte 250 is 'i' (1750 % 26 = 8) and byte 251 is 'q'
// (1758 % 26 = 16).
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = PatternAt(i);
  return text;
}

TEST_F(TlsEngineTest, HandshakesAndCarriesPlaintextBothWaysInTls12And13) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    ClientOptions options = Verifying();
    // Lowest and highest are pinned to the same version, so the handshake cannot settle on the
    // other one and pass unnoticed.
    options.minVersion = options.maxVersion = version;
    TestClient client(options);
    TlsEngine server(*set_);
    EXPECT_FALSE(server.Send("too early")) << "nothing may go out before the handshake";

    const testing::ExchangeSeen seen = Exchange(client, server);
    ASSERT_TRUE(client.HandshakeDone()) << client.FailureReason();
    EXPECT_TRUE(client.Verified());
    EXPECT_EQ(client.Version(), version == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3");
    EXPECT_TRUE(server.HandshakeDone());
    EXPECT_TRUE(seen.handshakeDone) << "Receive reports the handshake's end";
    EXPECT_FALSE(server.Failed());
    EXPECT_EQ(server.ServerName(), "site.test");

    client.Write("GET / HTTP/1.1\r\nHost: site.test\r\n\r\n");
    EXPECT_EQ(server.Receive(client.TakeOutput()), TlsStatus::PlainReady);
    std::string plain;
    // The request is 35 bytes. A limit of 4 takes the first four and leaves 31, and the second
    // call appends those to the same string, so the whole text shows that a partial take neither
    // loses nor repeats a byte.
    EXPECT_EQ(server.TakePlain(plain, 4), 4u);
    EXPECT_EQ(server.TakePlain(plain, 1000), 31u);
    EXPECT_EQ(plain, "GET / HTTP/1.1\r\nHost: site.test\r\n\r\n");
    EXPECT_EQ(server.PlainPending(), 0u);

    // Two sends before anything is taken: both must wait in the output in order and leave with one
    // TakeOutput.
    ASSERT_TRUE(server.Send("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(server.Send("Content-Length: 2\r\n\r\nok"));
    std::string ciphertext;
    server.TakeOutput(ciphertext);
    EXPECT_EQ(server.OutputPending(), 0u);
    client.Receive(ciphertext);
    EXPECT_EQ(client.TakePlain(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  }
}

TEST_F(TlsEngineTest, TakeOutputAppendsToWhatTheCallerHolds) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  ASSERT_TRUE(server.Send("one"));
  std::string queue = "already queued";
  server.TakeOutput(queue);
  // The text already in the queue is 14 bytes long, so the records begin at offset 14. Only they
  // go to the client, which would fail on the words in front.
  ASSERT_EQ(queue.substr(0, 14), "already queued");
  client.Receive(queue.substr(14));
  EXPECT_EQ(client.TakePlain(), "one");
}

TEST_F(TlsEngineTest, OutputLeavesInPlaceInAnyPiecesAndAfterWhatWasTakenBefore) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  // 102400 bytes do not fit into six full records of 16384, so the output holds at least seven and
  // the cuts below fall in and between several of them.
  const std::string sent = Pattern(100 * 1024);
  ASSERT_TRUE(server.Send(sent));
  // Sent from where it lies, a few bytes at a time as a socket takes them, with more records
  // joining meanwhile.
  std::string wire;
  bool tailSent = false;
  // The pieces grow as 1, 4, 13, 40, 121 and so on: the first cut falls inside a record header and
  // later ones inside bodies, while the growth still ends the loop after a few turns.
  for (std::size_t piece = 1; server.OutputPending() > 0; piece = piece * 3 + 1) {
    // The view is asked for anew each turn and copied into wire before OutputSent and Send, since
    // both change what the engine holds.
    const std::string_view out = server.Output();
    EXPECT_EQ(out.size(), server.OutputPending());
    const std::size_t n = std::min(piece, out.size());
    wire.append(out.substr(0, n));
    server.OutputSent(n);
    if (!tailSent) {
      // Sent once, when a single byte of the first record has left: the new record must join
      // behind the rest without disturbing the part already on its way.
      ASSERT_TRUE(server.Send("tail"));
      tailSent = true;
    }
  }
  EXPECT_EQ(server.Output(), "");
  server.OutputSent(10);  // more than there is: nothing happens
  EXPECT_EQ(server.OutputPending(), 0u);
  client.Receive(wire);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long texts on a mismatch.
  EXPECT_TRUE(client.TakePlain() == sent + "tail");

  // TakeOutput after part was sent in place gives only the rest.
  ASSERT_TRUE(server.Send("abc"));
  // These two bytes go nowhere, so what remains is no longer a whole record. It is therefore not
  // given to the client; the test only checks that something is left and that taking it empties
  // the output.
  server.OutputSent(2);
  std::string rest;
  server.TakeOutput(rest);
  EXPECT_EQ(server.OutputPending(), 0u);
  EXPECT_FALSE(rest.empty());
  server.ReleaseIdleBuffers();
  EXPECT_EQ(server.OutputPending(), 0u);
}

TEST_F(TlsEngineTest, DiscardedPlaintextIsGoneAndTheRecordsAfterItStillRead) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  client.Write("a body nobody reads");
  EXPECT_EQ(server.Receive(client.TakeOutput()), TlsStatus::PlainReady);
  // The count returned is the length of the text dropped, 19 bytes. Only decrypted text goes: the
  // record itself was read, so the keys' record count stays in step and the next record still
  // decrypts.
  EXPECT_EQ(server.DiscardPlain(), 19u);
  EXPECT_EQ(server.PlainPending(), 0u);
  client.Write("next");
  EXPECT_EQ(server.Receive(client.TakeOutput()), TlsStatus::PlainReady);
  std::string plain;
  server.TakePlain(plain, 100);
  EXPECT_EQ(plain, "next");
}

TEST_F(TlsEngineTest, RefusesWhatTheLibraryWouldOtherwiseNegotiate) {
  // Each row limits what the client offers and names the reason each side must then report. The
  // CBC rows offer ECDHE-ECDSA suites rather than RSA ones, so it is the mode and not the key type
  // that rules them out.
  const struct {
    const char* what;
    int maxVersion;
    const char* ciphers;
    const char* serverReason;
    const char* clientReason;
  } cases[] = {
      {"TLS 1.0", TLS1_VERSION, "", "unsupported protocol", "tlsv1 alert protocol version"},
      {"TLS 1.1", TLS1_1_VERSION, "", "unsupported protocol", "tlsv1 alert protocol version"},
      {"only ciphers for an RSA key", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256",
       "no shared cipher", "sslv3 alert handshake failure"},
      // Block ciphers in CBC mode (the Lucky Thirteen timing): only AEAD suites are served.
      {"only CBC ciphers, SHA-1", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA",
       "no shared cipher", "sslv3 alert handshake failure"},
      {"only CBC ciphers, SHA-2", TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384", "no shared cipher",
       "sslv3 alert handshake failure"},
      {"no forward secrecy", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384",
       "no shared cipher", "sslv3 alert handshake failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientOptions options = Verifying();
    // The lower end is opened to TLS 1.0 so that maxVersion alone decides what the client can
    // offer.
    options.minVersion = TLS1_VERSION;
    options.maxVersion = c.maxVersion;
    // An empty cipher field stands for the default list at security level 0. At a higher level the
    // client's own library may turn down the old protocols, and the refusal would then not be the
    // server's.
    options.ciphers = std::string(c.ciphers).empty() ? "DEFAULT:@SECLEVEL=0" : c.ciphers;
    options.anySecurityLevel = true;
    TestClient client(options);
    TlsEngine server(*set_);
    // The steps are made by hand instead of through Exchange, so that the status of the very first
    // Receive and the alert it leaves can each be checked.
    client.Advance();
    EXPECT_EQ(server.Receive(client.TakeOutput()), TlsStatus::Failed);
    EXPECT_TRUE(server.Failed());
    EXPECT_FALSE(server.HandshakeDone());
    EXPECT_EQ(server.FailureReason(), c.serverReason);
    std::string alert;
    // A failed engine still hands out its last output. No keys were agreed, so the alert is in the
    // clear and StartsWithAlert can recognise it.
    server.TakeOutput(alert);
    EXPECT_TRUE(StartsWithAlert(alert));
    client.Receive(alert);
    EXPECT_TRUE(client.Failed());
    EXPECT_EQ(client.FailureReason(), c.clientReason);
  }
}

TEST_F(TlsEngineTest, GarbageFailsWithAnAlertAndAShortReasonAndHoldsNothingAfter) {
  // Rows with zero bytes inside a literal carry the s suffix, since a plain literal would end at
  // the first zero. The nonsense record states its true length, 8, so the fault lies in its
  // content; the overlong one claims 0x7fff, 32767 bytes, far above a record's limit, and is
  // refused although only 2000 follow.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
    bool alert;  // whether OpenSSL makes one: not when the bytes are no TLS record at all
  } cases[] = {
      {"plain HTTP", "GET /secret-path HTTP/1.1\r\nHost: site.test\r\n\r\n", "http request", false},
      {"zeros", std::string(64, '\0'), "wrong version number", false},
      {"escape sequences", "\x1b[2J\x1b[31mred\x1b[0m" + std::string(20, '\x7f'),
       "wrong version number", false},
      {"a handshake record of nonsense",
       "\x16\x03\x01\x00\x08"
       "abcdefgh"s,
       "unexpected message", true},
      {"a record longer than TLS allows", "\x16\x03\x01\x7f\xff"s + std::string(2000, 'x'),
       "packet length too long", true},
      {"an alert before anything", "\x15\x03\x01\x00\x02\x02\x28"s, "unexpected message", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsEngine server(*set_);
    EXPECT_EQ(server.Receive(c.bytes), TlsStatus::Failed);
    ASSERT_TRUE(server.Failed());
    const std::string reason(server.FailureReason());
    EXPECT_EQ(reason, c.reason);
    EXPECT_LE(reason.size(), TlsEngine::kMaxReasonLength);
    std::string alert;
    server.TakeOutput(alert);
    // Equality rather than a plain check, so a row that expects no alert fails if one appears.
    EXPECT_EQ(StartsWithAlert(alert), c.alert);

    // A failed connection takes no more: nothing it is given is held or answered.
    EXPECT_EQ(server.InputRoom(), 0u);
    EXPECT_EQ(server.Receive(std::string(50000, '\x16')), TlsStatus::Failed);
    // The first alert was drained above, so zero here means the second Receive produced no further
    // answer.
    EXPECT_EQ(server.OutputPending(), 0u);
    EXPECT_EQ(server.PlainPending(), 0u);
    EXPECT_FALSE(server.Send("x"));
  }
}

TEST_F(TlsEngineTest, ABrokenRecordAfterTheHandshakeFailsTheConnection) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  client.Write("hello");
  std::string record = client.TakeOutput();
  record[record.size() - 1] ^= 0x01;  // the tag no longer matches
  EXPECT_EQ(server.Receive(record), TlsStatus::Failed);
  EXPECT_EQ(server.FailureReason(), "decryption failed or bad record mac");
  // The text of a record whose tag fails must never reach the caller, not even in part.
  EXPECT_EQ(server.PlainPending(), 0u);
  std::string alert;  // encrypted, as everything after a TLS 1.3 handshake
  server.TakeOutput(alert);
  // The client has to decrypt the alert, so its failure reason is the proof that the right alert
  // was sent.
  client.Receive(alert);
  EXPECT_TRUE(client.Failed());
  EXPECT_EQ(client.FailureReason(), "sslv3 alert bad record mac");
}

TEST_F(TlsEngineTest, HeldInputAndPlaintextStayWithinTheirBoundsAndNothingIsLost) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());

  const std::string sent = Pattern(600 * 1024);
  client.Write(sent);
  const std::string ciphertext = client.TakeOutput();
  std::string received;
  std::size_t fed = 0;
  bool refused = false;
  // Feeds 2 KiB at a time as a socket read would; takes plaintext only once refused.
  for (int steps = 0; steps < 100000 && (fed < ciphertext.size() || server.PlainPending() > 0);
       ++steps) {
    // At the end of the ciphertext fed equals its size, where substr gives an empty view instead
    // of throwing. Receive is then called with nothing new, which lets the engine go on with input
    // it already holds.
    const std::string_view chunk = std::string_view(ciphertext).substr(fed, 2048);
    const TlsStatus status = server.Receive(chunk);
    ASSERT_NE(status, TlsStatus::Failed) << server.FailureReason();
    if (status == TlsStatus::Refused) {
      // Nothing was taken: the same chunk goes again, and a byte lost or doubled would show.
      refused = true;
      EXPECT_LT(server.InputRoom(), chunk.size());
      // Taking some plaintext makes room, so the same chunk can be accepted on a later turn.
      // 614400 bytes at 10000 a time need 62 takes, so the limit of 100000 steps only stops a loop
      // that makes no progress.
      server.TakePlain(received, 10000);
    } else {
      fed += chunk.size();
    }
    EXPECT_LE(server.PlainPending(), TlsEngine::kMaxHeldPlain);
    // Once all is fed there are no refusals to trigger a take, so the remaining plaintext is
    // drained here; without this the loop would run to its step limit.
    if (chunk.empty()) server.TakePlain(received, 10000);
  }
  EXPECT_TRUE(refused) << "an engine whose plaintext is not taken must stop taking input";
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "plaintext lost, doubled or reordered";
  // Full room again means no piece of a record was left behind in the held input.
  EXPECT_EQ(server.InputRoom(), TlsEngine::kMaxHeldInput);
}

TEST_F(TlsEngineTest, SendRefusesOnceTheUndrainedOutputWouldPassItsBound) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  std::string drained;
  // Anything the handshake left waiting is taken first, so the bound is measured from an empty
  // output. It stays in drained and reaches the client with the rest, because a skipped record
  // would make the following ones undecryptable.
  server.TakeOutput(drained);

  const std::string first = Pattern(200 * 1024);
  const std::string second = Pattern(100 * 1024);
  ASSERT_TRUE(server.Send(first));
  EXPECT_GE(server.OutputPending(), first.size());
  // 200 KiB are waiting and 100 KiB more would pass the bound, yet the same text is accepted once
  // the output is drained. The refusal must take nothing at all: a part kept here would arrive
  // twice in the final comparison.
  EXPECT_FALSE(server.Send(second));
  EXPECT_FALSE(server.Failed()) << "a refusal is no failure";
  server.TakeOutput(drained);
  ASSERT_TRUE(server.Send(second));
  server.TakeOutput(drained);
  client.Receive(drained);
  EXPECT_TRUE(client.TakePlain() == first + second);
}

TEST_F(TlsEngineTest, CloseSendsCloseNotifyAndEndsSending) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  ASSERT_TRUE(server.Send("last words"));
  // Closing right after a send must place close_notify behind the record already waiting, or the
  // client would stop before the last words.
  server.Close();
  EXPECT_TRUE(server.Closed());
  EXPECT_FALSE(server.Send("more"));
  std::string out;
  server.TakeOutput(out);
  client.Receive(out);
  EXPECT_EQ(client.TakePlain(), "last words");
  EXPECT_TRUE(client.PeerClosed());
  EXPECT_FALSE(client.Failed());

  // The client's close_notify in reply is still read.
  client.Shutdown();
  // Close ends only the sending side, so the engine must still read and report the client's own
  // close.
  EXPECT_EQ(server.Receive(client.TakeOutput()), TlsStatus::PeerClosed);
  EXPECT_FALSE(server.Failed());
}

TEST_F(TlsEngineTest, AClientsRenegotiationIsRefused) {
  ClientOptions options = Verifying();
  options.maxVersion = TLS1_2_VERSION;  // TLS 1.3 has no renegotiation at all
  TestClient client(options);
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  ASSERT_EQ(SSL_renegotiate(client.Ssl()), 1);
  EXPECT_NE(SSL_do_handshake(client.Ssl()), 1);  // its new ClientHello is out, no answer yet
  // The status is not checked: the test judges the refusal by what the client makes of the answer.
  server.Receive(client.TakeOutput());
  std::string answer;
  server.TakeOutput(answer);
  client.Receive(answer);
  EXPECT_TRUE(client.Failed());
  // The exact reason separates a declined renegotiation from a connection that broke for some
  // other cause.
  EXPECT_EQ(client.FailureReason(), "no renegotiation");
}

TEST_F(TlsEngineTest, ThePeersCloseNotifyIsReportedAndTheAnswerStillGoesOut) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  Exchange(client, server);
  ASSERT_TRUE(server.HandshakeDone());
  // A client that ends its side right after its request still gets the whole answer.
  client.Write("GET / HTTP/1.1\r\n\r\n");
  client.Shutdown();
  // The request and the close_notify arrive in one call and the status names the close, not
  // PlainReady. A caller must therefore still take the waiting plaintext when it sees PeerClosed.
  EXPECT_EQ(server.Receive(client.TakeOutput()), TlsStatus::PeerClosed);
  EXPECT_TRUE(server.PeerClosed());
  EXPECT_FALSE(server.Failed());
  std::string request;
  server.TakePlain(request, 1000);
  EXPECT_EQ(request, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(server.InputRoom(), 0u) << "nothing follows a close_notify";
  // These bytes are no TLS record and would fail a connection that still read them; the unchanged
  // status shows they are ignored.
  EXPECT_EQ(server.Receive("after the end"), TlsStatus::PeerClosed);
  EXPECT_EQ(server.PlainPending(), 0u);

  // The peer's close ends only its own direction, so sending must still work until Close.
  ASSERT_TRUE(server.Send("answer"));
  server.Close();
  std::string out;
  server.TakeOutput(out);
  client.Receive(out);
  EXPECT_EQ(client.TakePlain(), "answer");
  EXPECT_TRUE(client.PeerClosed());
}

TEST_F(TlsEngineTest, CloseBeforeTheHandshakeSendsNothing) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  client.Advance();
  server.Receive(client.TakeOutput());
  std::string hello;
  // The server's reply to the hello is taken out of the way, so anything pending after Close could
  // only come from Close itself.
  server.TakeOutput(hello);
  server.Close();
  EXPECT_EQ(server.OutputPending(), 0u);
  EXPECT_FALSE(server.Failed());
}

TEST_F(TlsEngineTest, AlpnAgreesOnHttp11AndAClientWithoutItIsStillServed) {
  // The first row puts h2 ahead, so the client's preference must not win over what is served. The
  // last two agree on nothing, and the handshake must complete all the same with an empty
  // protocol.
  const struct {
    std::vector<std::string> offered;
    const char* agreed;
  } cases[] = {
      {{"h2", "http/1.1"}, "http/1.1"},
      {{"http/1.1"}, "http/1.1"},
      {{"spdy/3", "x-unknown"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    ClientOptions options = Verifying();
    options.alpn = c.offered;
    TestClient client(options);
    TlsEngine server(*set_);
    Exchange(client, server);
    ASSERT_TRUE(client.HandshakeDone()) << client.FailureReason();
    EXPECT_TRUE(server.HandshakeDone());
    EXPECT_EQ(server.Protocol(), c.agreed);
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    // The pointer belongs to the client's SSL object and is not freed here. With nothing agreed
    // the length is 0, which gives the empty string the last two rows expect.
    SSL_get0_alpn_selected(client.Ssl(), &data, &length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), c.agreed);
  }
}

TEST_F(TlsEngineTest, ByteByByteInputMakesTheSameHandshake) {
  TestClient client(Verifying());
  TlsEngine server(*set_);
  client.Advance();
  // The limit on rounds ends the test with a failed expectation, not a hang, if the two sides stop
  // making progress.
  for (int round = 0; round < 8 && !server.HandshakeDone(); ++round) {
    const std::string toServer = client.TakeOutput();
    for (const char c : toServer) {
      // The view points at the loop's own variable, which is gone after the turn, so the engine
      // must keep each byte itself until a whole record has come together.
      ASSERT_NE(server.Receive(std::string_view(&c, 1)), TlsStatus::Failed)
          << server.FailureReason();
    }
    std::string toClient;
    server.TakeOutput(toClient);
    // Delivered also in the round in which the server finishes: in TLS 1.2 the server's last
    // message is what completes the client's handshake.
    client.Receive(toClient);
  }
  EXPECT_TRUE(server.HandshakeDone());
  EXPECT_TRUE(client.HandshakeDone());
}

TEST(TlsEngineFront, GuessesPlainHttpFromTheFirstBytes) {
  // The rows fix the rule: capital letters, with a hyphen allowed inside, closed by a blank.
  // Twenty letters may still become a method and with a blank they are one, while a twenty-first
  // decides against it. Undecided asks for more bytes. The row with a zero byte needs its s
  // suffix, or it would shrink to GE and be Undecided.
  const struct {
    std::string bytes;
    PlainHttpGuess guess;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", PlainHttpGuess::Yes},
      {"HEAD /", PlainHttpGuess::Yes},
      {"POST ", PlainHttpGuess::Yes},
      {"OPTIONS * HTTP/1.1", PlainHttpGuess::Yes},
      {"PRI * HTTP/2.0\r\n", PlainHttpGuess::Yes},
      {"VERSION-CONTROL /", PlainHttpGuess::Yes},
      {"G", PlainHttpGuess::Undecided},
      {"GE", PlainHttpGuess::Undecided},
      {"", PlainHttpGuess::Undecided},
      {std::string(20, 'A'), PlainHttpGuess::Undecided},
      {std::string(20, 'A') + " ", PlainHttpGuess::Yes},
      {std::string(21, 'A'), PlainHttpGuess::No},
      {"\x16\x03\x01\x02\x00", PlainHttpGuess::No},
      {"\x16", PlainHttpGuess::No},
      {"get / HTTP/1.1", PlainHttpGuess::No},
      {" GET /", PlainHttpGuess::No},
      {"-GET /", PlainHttpGuess::No},
      {"GET\t/", PlainHttpGuess::No},
      {"GE\0T /"s, PlainHttpGuess::No},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GuessPlainHttp(c.bytes), c.guess) << c.bytes;
  }
}

TEST(TlsEngineFront, ChoosesTheFirstServedProtocolFromAWellFormedList) {
  // In the wire form each name follows one byte with its length, so the second row is 2, h2, 8,
  // http/1.1. Position does not matter: http/1.1 is found before or after h2, and h2 alone gives
  // nothing.
  const struct {
    std::string wire;
    const char* chosen;
  } cases[] = {
      {"\x08http/1.1", "http/1.1"},
      {"\x02h2\x08http/1.1", "http/1.1"},
      {"\x08http/1.1\x02h2", "http/1.1"},
      {"\x02h2", ""},
      {"\x08http/1.0", ""},
      {"\x07http/1.1", ""},       // a name cut short is another name
      {"\x09http/1.1", ""},       // a length past the end
      {"\x08http/1.1\x00"s, ""},  // an empty name makes the list malformed
      {"\x08HTTP/1.1", ""},       // names compare byte for byte
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string_view chosen = ChooseApplicationProtocol(c.wire);
    EXPECT_EQ(chosen, c.chosen) << c.wire;
    // An empty result need not point into the list, so only a chosen name has its address checked.
    if (!chosen.empty()) {
      EXPECT_TRUE(chosen.data() >= c.wire.data() && chosen.data() < c.wire.data() + c.wire.size())
          << "a view into the client's list, which OpenSSL keeps for the handshake";
    }
  }
}

}  // namespace
}  // namespace tallowmere
