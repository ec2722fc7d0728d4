// The TLS transport on real loopback sockets, against an OpenSSL client in memory whose records
// a plain socket carries: the handshake and plaintext both ways, answers from text and files
// that leave whole in full records, the hold and the bound, a file that shrank, the failures
// a TLS port meets (plain HTTP, garbage, old protocols) told once each, the client's end and
// close_notify, dropped input, and a transport serving the next connection with another set.
// The client is driven between the loop's events on the test's own thread; every wait runs the
// loop until a condition holds or a few seconds pass; nothing here may reach past 127.0.0.0/8.

#include "platform/tls_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/listener.h"
#include "platform/send_queue.h"
#include "platform/task.h"
#include "support/temp_folder.h"
#include "support/tls_peers.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ClientOptions;
using testing::TestAuthority;
using testing::TestClient;

/// A socket buffer small enough that a few hundred kilobytes fill both ends of a connection.
constexpr int kSmallBuffer = 16 * 1024;

/// Bytes that differ from place to place, so a reordering or a lost piece shows.
std::string Pattern(std::size_t size, char salt = 0) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + i / 251 + static_cast<std::size_t>(salt)) % 26);
  return s;
}

/// Runs `loop` until `done` holds, checking between its events; false when `limit` passed first.
bool RunUntil(EventLoop& loop, const std::function<bool()>& done,
              std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool held = false;
  std::function<void()> check = [&] {
    held = done();
    if (held || std::chrono::steady_clock::now() >= deadline) {
      loop.Stop();
      return;
    }
    std::this_thread::sleep_for(50us);
    loop.Post(check);
  };
  loop.Post(check);
  loop.Run();
  return held;
}

/// Runs `loop` for `span`, calling `step` between its events: for what must not happen.
void RunFor(EventLoop& loop, std::chrono::milliseconds span, const std::function<void()>& step) {
  RunUntil(
      loop,
      [&] {
        step();
        return false;
      },
      span);
}

/// The TLS records in `bytes` as read so far: each one's content type and length.
struct Record {
  unsigned char type = 0;
  std::size_t length = 0;
};
std::vector<Record> RecordsIn(std::string_view bytes) {
  std::vector<Record> records;
  for (std::size_t at = 0; at + 5 <= bytes.size();) {
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 3]) << 8 |
                                                 static_cast<unsigned char>(bytes[at + 4]));
    records.push_back({static_cast<unsigned char>(bytes[at]), length});
    at += 5 + length;
  }
  return records;
}

/// A loopback client: a plain non-blocking socket that carries the records of an OpenSSL
/// client in memory. Step sends what the client wrote and gives it what arrived; the raw bytes
/// are kept too, for what a test sends past TLS and for the records' sizes.
class TlsClient {
 public:
  /// Connects to 127.0.0.1:`port`; `buffers` > 0 pins small socket buffers, so what is sent
  /// leaves only as fast as the other side reads it.
  TlsClient(uint16_t port, const ClientOptions& options, int buffers = 0) : tls(options) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (buffers > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers);
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ADD_FAILURE() << "client socket: " << std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~TlsClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  /// Starts the handshake: the ClientHello goes out at the next Step.
  void Hello() { tls.Advance(); }
  /// Sends `bytes` as they are, past TLS.
  void SendRaw(std::string_view bytes) { outgoing_.append(bytes); }
  /// Encrypts `plain` for the server.
  void Write(std::string_view plain) { tls.Write(plain); }
  /// Ends the socket's sending side once everything queued has gone.
  void EndAfterSending() { endWanted_ = true; }
  /// Whether everything the client wrote has gone out (as of the last Step).
  bool AllSent() const { return sentUpTo_ == outgoing_.size(); }

  /// Sends what the socket takes now and, while `reading`, reads what has come.
  void Step() {
    outgoing_ += tls.TakeOutput();
    while (fd_ >= 0 && sentUpTo_ < outgoing_.size()) {
      const ssize_t n = ::send(fd_, outgoing_.data() + sentUpTo_, outgoing_.size() - sentUpTo_,
                               MSG_NOSIGNAL);
      if (n <= 0) break;
      sentUpTo_ += static_cast<std::size_t>(n);
    }
    if (fd_ >= 0 && endWanted_ && sentUpTo_ == outgoing_.size() && !endSent_) {
      endSent_ = true;
      ::shutdown(fd_, SHUT_WR);
    }
    while (fd_ >= 0 && reading && !ended) {
      char buffer[64 * 1024];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        raw.append(buffer, static_cast<std::size_t>(n));
        tls.Receive(std::string_view(buffer, static_cast<std::size_t>(n)));
        plain += tls.TakePlain();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      ended = true;
    }
  }

  TestClient tls;
  bool reading = true;
  std::string raw;    // every byte that arrived
  std::string plain;  // what the client decrypted of them
  bool ended = false;  // the end of the stream, or a failure, was read

 private:
  int fd_ = -1;
  std::string outgoing_;
  std::size_t sentUpTo_ = 0;
  bool endWanted_ = false;
  bool endSent_ = false;
};

/// Attaches the next connection it is offered to the transport it was given, with the set it
/// was given, pinning a small send buffer first when asked.
class Taker final : public Listener::Taker {
 public:
  void Into(TlsTransport& transport, std::shared_ptr<const CertificateSet> set, bool small) {
    into_ = &transport;
    set_ = std::move(set);
    small_ = small;
  }
  bool Waiting() const { return into_ != nullptr; }

  void Offered(AcceptedConnection& waiting) override {
    if (into_ == nullptr) return;
    if (small_) {
      // The descriptor goes out and back in with its address, its buffer pinned on the way.
      const int fd = waiting.Release();
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
      waiting = AcceptedConnection(fd, waiting.Address(), waiting.AddressLength());
    }
    std::exchange(into_, nullptr)->Attach(std::move(waiting), std::move(set_));
  }
  void ListenerFailed(std::string_view reason) override { ADD_FAILURE() << "listener: " << reason; }

 private:
  TlsTransport* into_ = nullptr;
  std::shared_ptr<const CertificateSet> set_;
  bool small_ = false;
};

/// Reads until a read gives something other than Got after some bytes came (or fails, or
/// ends), waiting when it would; notes the result.
Task ReadRequest(Transport& transport, std::string& into, std::size_t want,
                 std::optional<ReadResult>& last) {
  for (;;) {
    const ReadResult result = transport.Read(into, 64 * 1024);
    if (result == ReadResult::Got && into.size() < want) continue;
    if (result == ReadResult::WouldWait) {
      co_await Readable{transport};
      continue;
    }
    last = result;
    co_return;
  }
}

/// Queues `answer`, waits until it has left, then notes it.
Task SendAndFlush(Transport& transport, std::string answer, bool& flushed) {
  transport.Send(answer);
  co_await Flushed{transport};
  flushed = true;
}

/// One authority and two sets for the whole suite: making keys is the slow part.
class TlsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    authority_ = new TestAuthority("Transport Test Root");
    first_ = new std::shared_ptr<const CertificateSet>(testing::SetFor(*authority_, {"site.test"}));
    second_ =
        new std::shared_ptr<const CertificateSet>(testing::SetFor(*authority_, {"renewed.test"}));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    delete authority_;
  }

  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(listener.Bind("127.0.0.1", 0, reason)) << reason;
    ASSERT_TRUE(listener.Listen(reason)) << reason;
    port = listener.Port();
    transport.SetFailureLog([this](std::string_view reason) { failures.emplace_back(reason); });
  }

  static ClientOptions Verifying(const std::string& host = "site.test") {
    ClientOptions options;
    options.serverName = host;
    options.trusted = authority_->CertificatePem();
    return options;
  }

  /// A client connected and attached to the transport with `set` (the first by default); its
  /// ClientHello goes out unless `hello` is false.
  std::unique_ptr<TlsClient> Connect(const ClientOptions& options = Verifying(), bool small = false,
                                     bool hello = true,
                                     std::shared_ptr<const CertificateSet> set = nullptr) {
    auto client = std::make_unique<TlsClient>(port, options, small ? kSmallBuffer : 0);
    EXPECT_TRUE(client->Connected());
    taker.Into(transport, set ? set : *first_, small);
    EXPECT_TRUE(RunUntil(loop, [&] { return !taker.Waiting(); }));
    if (hello) client->Hello();
    return client;
  }

  /// Runs the handshake (the connection reading, as it does) and reads `request` on the
  /// transport; then lets what the server sends after a handshake (its tickets) arrive. False
  /// when any of it fails.
  bool Handshake(TlsClient& client, std::string_view request = "GET / HTTP/1.1\r\n\r\n") {
    std::string got;
    std::optional<ReadResult> last;
    roots.Spawn(ReadRequest(transport, got, request.size(), last));
    const bool shook = RunUntil(loop, [&] {
      client.Step();
      return client.tls.HandshakeDone() || client.tls.Failed() || last.has_value();
    });
    EXPECT_TRUE(shook && client.tls.HandshakeDone()) << client.tls.FailureReason();
    if (!client.tls.HandshakeDone()) return false;
    client.Write(request);
    const bool done = RunUntil(loop, [&] {
      client.Step();
      return last.has_value();
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(last, ReadResult::Got);
    EXPECT_EQ(got, request);
    RunFor(loop, 50ms, [&] { client.Step(); });
    return done && got == request;
  }

  /// Runs until `client` has read to the end of the stream.
  bool ReadToEnd(TlsClient& client) {
    client.reading = true;
    return RunUntil(loop, [&] {
      client.Step();
      return client.ended;
    });
  }

  static TestAuthority* authority_;
  static std::shared_ptr<const CertificateSet>* first_;
  static std::shared_ptr<const CertificateSet>* second_;

  EventLoop loop;
  Taker taker;
  Listener listener{loop, taker};
  uint16_t port = 0;
  TlsTransport transport{loop};
  std::vector<std::string> failures;  // what the failure log was told
  TaskRoots roots;  // destroyed before the transport: no frame outlives what it waits on
};

TestAuthority* TlsTransportTest::authority_ = nullptr;
std::shared_ptr<const CertificateSet>* TlsTransportTest::first_ = nullptr;
std::shared_ptr<const CertificateSet>* TlsTransportTest::second_ = nullptr;

TEST_F(TlsTransportTest, HandshakesCarriesBothWaysAndEndsWithCloseNotifyInTls12And13) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    ClientOptions options = Verifying();
    options.minVersion = options.maxVersion = version;
    options.alpn = {"h2", "http/1.1"};
    auto client = Connect(options);
    EXPECT_TRUE(transport.Secure());
    ASSERT_TRUE(Handshake(*client));
    EXPECT_TRUE(transport.HandshakeDone());
    EXPECT_TRUE(client->tls.Verified());
    const unsigned char* alpn = nullptr;
    unsigned int alpnLength = 0;
    SSL_get0_alpn_selected(client->tls.Ssl(), &alpn, &alpnLength);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alpn), alpnLength), "http/1.1");

    bool flushed = false;
    roots.Spawn(SendAndFlush(transport, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", flushed));
    ASSERT_TRUE(RunUntil(loop, [&] {
      client->Step();
      return flushed && client->plain.size() >= 40;
    }));
    EXPECT_EQ(client->plain, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_GT(transport.Progress(), 40u) << "the ciphertext written counts as progress";

    transport.End(false);
    EXPECT_TRUE(transport.Broken());
    ASSERT_TRUE(ReadToEnd(*client));
    EXPECT_TRUE(client->tls.PeerClosed()) << "the answer's end came without close_notify";
    EXPECT_FALSE(client->tls.Failed()) << client->tls.FailureReason();
    EXPECT_TRUE(failures.empty());
  }
}

/// A file of known bytes in a scratch folder, opened for sending.
struct SentFile {
  explicit SentFile(std::size_t size) : content(Pattern(size, 3)) {
    path = folder.Path("body.bin");
    EXPECT_TRUE(AppendToFile(path, content));
    file = std::make_shared<ReadOnlyFile>();
    EXPECT_TRUE(file->Open(path));
  }
  ::tallowmere::testing::ScratchFolder folder;
  std::string path;
  std::string content;
  std::shared_ptr<ReadOnlyFile> file;
};

TEST_F(TlsTransportTest, TextAndFileRangesArriveByteExactInQueueOrderInFullRecords) {
  SentFile body(300000);
  auto client = Connect(Verifying(), /*small=*/true);
  ASSERT_TRUE(Handshake(*client));
  const std::size_t before = client->raw.size();
  transport.Send("head\r\n");
  transport.SendFile(body.file, 10, 100000);
  transport.SendFile(body.file, 100010, 150000);  // continues the range before it
  transport.Send("|");
  transport.SendFile(body.file, 0, 5);            // small: read at once, joined to the text
  transport.SendFile(body.file, 299990, 10);      // the file's last bytes
  const std::string expected = "head\r\n" + body.content.substr(10, 250000) + "|" +
                               body.content.substr(0, 5) + body.content.substr(299990);
  EXPECT_EQ(transport.Queued(), expected.size());
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, "", flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return flushed && client->plain.size() >= expected.size();
  }));
  EXPECT_TRUE(client->plain == expected) << "the ranges arrived altered, reordered or in part";
  EXPECT_EQ(transport.Queued(), 0u);
  EXPECT_EQ(body.file.use_count(), 1) << "the file was held after its last range left";

  // The head shares its record with the file's first bytes, and every record but the last is
  // full: the answer costs as few records as its length allows.
  const std::vector<Record> records = RecordsIn(std::string_view(client->raw).substr(before));
  std::size_t data = 0;
  for (const Record& record : records) data += record.type == 23 ? 1 : 0;
  const std::size_t fewest = (expected.size() + 16383) / 16384;
  EXPECT_LE(data, fewest + 1) << "more records than the bytes need: small writes were sealed apart";
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    if (records[i].type == 23) {
      EXPECT_GE(records[i].length, 16384u) << "record " << i;
    }
  }
}

TEST_F(TlsTransportTest, ThePumpParksTheProducerAboveTheHoldUntilTheClientReads) {
  auto client = Connect(Verifying(), /*small=*/true);
  ASSERT_TRUE(Handshake(*client));
  client->reading = false;
  struct Produced {
    int pieces = 0;
    std::size_t mostQueuedOnResume = 0;
    bool done = false;
  } produced;
  std::string expected;
  constexpr int kPieces = 48;
  for (int i = 0; i < kPieces; ++i) expected += Pattern(64 * 1024, static_cast<char>(i));
  const auto producer = [](Transport& t, Produced& p) -> Task {
    for (int i = 0; i < kPieces; ++i) {
      t.Send(Pattern(64 * 1024, static_cast<char>(i)));
      ++p.pieces;
      co_await Pumped{t};
      p.mostQueuedOnResume = std::max(p.mostQueuedOnResume, t.Queued());
    }
    co_await Flushed{t};
    p.done = true;
  };
  roots.Spawn(producer(transport, produced));
  RunFor(loop, 100ms, [&] { client->Step(); });
  EXPECT_LT(produced.pieces, kPieces) << "nothing held back a producer whose client reads nothing";
  EXPECT_LE(transport.Queued(), Transport::kHold + 64 * 1024 + TlsTransport::kSealBurst);

  client->reading = true;
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return produced.done && client->plain.size() >= expected.size();
  }, 10s));
  EXPECT_LE(produced.mostQueuedOnResume, Transport::kHold) << "resumed above the hold";
  EXPECT_TRUE(client->plain == expected) << "the pieces arrived altered, reordered or in part";
}

TEST_F(TlsTransportTest, AFileThatShrankBreaksTheConnectionInsteadOfSendingAnythingElse) {
  SentFile body(200000);
  auto client = Connect();
  ASSERT_TRUE(Handshake(*client));
  transport.Send("head\r\n");
  transport.SendFile(body.file, 0, 200000);
  ASSERT_EQ(::truncate(body.path.c_str(), 1000), 0);
  transport.Send("what follows the range");
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, "", flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return flushed;
  }));
  EXPECT_TRUE(transport.Broken());
  EXPECT_EQ(transport.Queued(), 0u);
  transport.End(false);
  ASSERT_TRUE(ReadToEnd(*client));
  // Nothing stood in for the missing bytes, nothing queued after them followed, and the end came
  // without close_notify, so the client knows the answer was cut.
  EXPECT_EQ(client->plain.find("what follows"), std::string::npos);
  EXPECT_LE(client->plain.size(), 6u + 1000u);
  EXPECT_FALSE(client->tls.PeerClosed());
}

TEST_F(TlsTransportTest, AQueueThatWouldPassItsBoundBreaksTheConnectionInsteadOfGrowing) {
  auto client = Connect();
  ASSERT_TRUE(Handshake(*client));
  client->reading = false;
  const std::string half(SendQueue::kUnsentMax / 2, 'a');
  transport.Send(half);
  transport.Send(half);
  EXPECT_FALSE(transport.Broken()) << "the bound itself is allowed";
  transport.Send("x");
  EXPECT_TRUE(transport.Broken());
  EXPECT_EQ(transport.Queued(), 0u);
  transport.End(false);
  ASSERT_TRUE(ReadToEnd(*client));
}

TEST_F(TlsTransportTest, WhatATlsPortMeetsFailsWithAnAnswerAndOneShortLogLine) {
  const struct {
    const char* what;
    std::string raw;       // sent past TLS instead of a handshake, when not empty
    int clientMaxVersion;  // else a client speaking at most this version
    const char* logged;
    std::string_view answerStart;  // what the client gets first
  } cases[] = {
      {"plain HTTP", "GET /secret HTTP/1.1\r\nHost: site.test\r\n\r\n", 0, "plain HTTP request",
       "HTTP/1.0 400 Bad Request\r\n"},
      {"plain HTTP a byte at a time", "G", 0, "plain HTTP request", "HTTP/1.0 400 Bad Request\r\n"},
      {"garbage", std::string(64, '\0'), 0, "wrong version number", ""},
      {"a record of nonsense", "\x16\x03\x01\x00\x08" "abcdefgh"s, 0, "unexpected message",
       "\x15\x03"},
      {"TLS 1.1", "", TLS1_1_VERSION, "unsupported protocol", "\x15\x03"},
      {"TLS 1.0", "", TLS1_VERSION, "unsupported protocol", "\x15\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    failures.clear();
    ClientOptions options = Verifying();
    if (c.clientMaxVersion != 0) {
      options.minVersion = TLS1_VERSION;
      options.maxVersion = c.clientMaxVersion;
      options.ciphers = "DEFAULT:@SECLEVEL=0";
      options.anySecurityLevel = true;
    }
    auto client = Connect(options, false, /*hello=*/c.raw.empty());
    std::string got;
    std::optional<ReadResult> last;
    roots.Spawn(ReadRequest(transport, got, 1, last));
    if (c.raw == "G") {
      // The guess waits for the method and its blank, however slowly they come.
      for (const char* part : {"G", "ET", " /x HTTP/1.0\r\n\r\n"}) {
        client->SendRaw(part);
        RunFor(loop, 30ms, [&] { client->Step(); });
        if (last.has_value()) break;
      }
    } else {
      client->SendRaw(c.raw);
    }
    ASSERT_TRUE(RunUntil(loop, [&] {
      client->Step();
      return last.has_value();
    }));
    EXPECT_EQ(*last, ReadResult::Failed);
    EXPECT_EQ(got, "") << "plaintext came of bytes that were no TLS";
    EXPECT_TRUE(transport.Broken());
    transport.End(false);
    ASSERT_TRUE(ReadToEnd(*client));
    EXPECT_EQ(client->raw.substr(0, c.answerStart.size()), c.answerStart);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], c.logged);
    EXPECT_LE(failures[0].size(), TlsEngine::kMaxReasonLength);
  }
}

TEST(TlsTransportFront, ThePlainAnswerTellsItsOwnLengthExactly) {
  const std::string_view answer = TlsTransport::kPlainHttpAnswer;
  const std::size_t headEnd = answer.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string_view::npos);
  const std::size_t field = answer.find("Content-Length: ");
  ASSERT_LT(field, headEnd);
  const std::string_view value = answer.substr(field + 16, answer.find("\r\n", field) - field - 16);
  EXPECT_EQ(value, std::to_string(answer.size() - headEnd - 4));
  EXPECT_NE(answer.find("https://", headEnd), std::string_view::npos);
}

TEST_F(TlsTransportTest, AClientThatClosesDuringTheHandshakeIsLoggedOnlyWhenItSentSomething) {
  for (const bool sentHello : {false, true}) {
    SCOPED_TRACE(sentHello);
    failures.clear();
    auto client = Connect(Verifying(), false, sentHello);
    client->EndAfterSending();
    std::string got;
    std::optional<ReadResult> last;
    roots.Spawn(ReadRequest(transport, got, 1, last));
    ASSERT_TRUE(RunUntil(loop, [&] {
      client->Step();
      return last.has_value();
    }));
    EXPECT_EQ(*last, ReadResult::Ended);
    transport.End(false);
    ASSERT_TRUE(ReadToEnd(*client));
    EXPECT_EQ(failures, sentHello ? std::vector<std::string>{"closed before the handshake completed"}
                                  : std::vector<std::string>{});
  }
}

TEST_F(TlsTransportTest, TheClientsCloseNotifyEndsItsInputAndItsAnswerStillGoesOutWhole) {
  auto client = Connect();
  ASSERT_TRUE(Handshake(*client));
  client->tls.Shutdown();  // a client that ends its side right after its request
  std::string rest;
  std::optional<ReadResult> last;
  roots.Spawn(ReadRequest(transport, rest, 1, last));
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return last.has_value();
  }));
  EXPECT_EQ(*last, ReadResult::Ended);
  EXPECT_FALSE(transport.Broken()) << "a client's end leaves the way out open";
  const std::string answer = Pattern(500 * 1024, 4);
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, answer, flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return flushed;
  }));
  transport.End(false);
  ASSERT_TRUE(ReadToEnd(*client));
  EXPECT_TRUE(client->plain == answer);
}

TEST_F(TlsTransportTest, DroppedInputIsReadAwayWhileTheAnswerGoesOutWhole) {
  auto client = Connect(Verifying(), /*small=*/true);
  ASSERT_TRUE(Handshake(*client, "POST /upload HTTP/1.1\r\n\r\n"));
  transport.DropInput();  // the answer ends the connection
  // A body the server never reads as input, then the client's close_notify.
  client->reading = false;
  client->Write(Pattern(1024 * 1024, 5));
  client->tls.Shutdown();
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return client->AllSent();
  })) << "the body was not read away";
  const std::string answer = Pattern(2 * 1024 * 1024, 9);
  const auto answerThenEnd = [](Transport& t, const std::string& a) -> Task {
    t.Send(a);
    co_await Flushed{t};
    t.End(false);
  };
  roots.Spawn(answerThenEnd(transport, answer));
  ASSERT_TRUE(ReadToEnd(*client));
  EXPECT_FALSE(client->tls.Failed()) << client->tls.FailureReason();
  EXPECT_EQ(client->plain.size(), answer.size());
  EXPECT_TRUE(client->plain == answer);
  EXPECT_TRUE(client->tls.PeerClosed());
}

TEST_F(TlsTransportTest, ATransportServesTheNextConnectionWithItsOwnCertificates) {
  auto first = Connect();
  ASSERT_TRUE(Handshake(*first));
  EXPECT_TRUE(first->tls.PeerCertificateFor("site.test"));
  transport.End(false);
  ASSERT_TRUE(ReadToEnd(*first));

  // The next connection on the same transport begins afresh, with the set it was given.
  auto next = Connect(Verifying("renewed.test"), false, true, *second_);
  EXPECT_FALSE(transport.Broken());
  EXPECT_EQ(transport.Progress(), 0u);
  ASSERT_TRUE(Handshake(*next, "GET /next HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(next->tls.Verified());
  EXPECT_TRUE(next->tls.PeerCertificateFor("renewed.test"));
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, "next answer", flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    next->Step();
    return flushed && next->plain == "next answer";
  }));
  transport.End(false);
  ASSERT_TRUE(ReadToEnd(*next));
  EXPECT_TRUE(failures.empty());
}

TEST_F(TlsTransportTest, AnAbortClosesAtOnceAndResumesNothing) {
  auto client = Connect(Verifying(), /*small=*/true);
  ASSERT_TRUE(Handshake(*client));
  client->reading = false;
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, Pattern(2 * 1024 * 1024), flushed));
  RunFor(loop, 50ms, [&] { client->Step(); });
  ASSERT_EQ(roots.Count(), 1u);
  transport.Abort();
  EXPECT_TRUE(transport.Broken());
  EXPECT_EQ(transport.Queued(), 0u);
  RunFor(loop, 100ms, [&] {});
  EXPECT_FALSE(flushed);
  EXPECT_EQ(roots.Count(), 1u) << "an abort resumed a waiter";
  roots.DestroyAll();  // the stop path frees the paused frames itself
  ASSERT_TRUE(ReadToEnd(*client));
}

}  // namespace
}  // namespace tallowmere
