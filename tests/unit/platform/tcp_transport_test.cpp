// The TCP transport on real loopback sockets: what reads give, waits that resume, answers that
// leave whole (from text, from files, past a slow reader and a client still sending), the hold
// and the bound of the send queue, how a connection ends, and a transport serving the next
// connection. The client is a plain socket driven between the loop's events on the test's own
// thread. Every wait runs the loop until a condition holds or a few seconds pass; nothing here
// may reach past 127.0.0.0/8.

#include "platform/tcp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include "support/loop_runner.h"
#include "platform/files.h"
#include "platform/listener.h"
#include "platform/send_queue.h"
#include "platform/task.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;

/// A socket buffer small enough that a few hundred kilobytes fill both ends of a connection.
constexpr int kSmallBuffer = 16 * 1024;

/// Bytes that differ from place to place, so a reordering or a lost piece shows.
std::string Pattern(std::size_t size, char salt = 0) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + i / 251 + static_cast<std::size_t>(salt)) % 26);
  return s;
}

using testing::RunUntil;
using testing::RunFor;
/// A loopback client on a plain non-blocking socket that the test drives between the loop's
/// events: it sends what it was given as the socket takes it and, while reading, collects what
/// comes.
class Client {
 public:
  /// Connects to `port` at `address`, from `from` when given; `buffers` > 0 pins small socket
  /// buffers, so what it sends leaves only as fast as the server reads it, and the other way.
  Client(uint16_t port, const char* address = "127.0.0.1", int buffers = 0,
         const char* from = nullptr) {
    sockaddr_storage to{};
    socklen_t length = 0;
    const bool v6 = std::strchr(address, ':') != nullptr;
    if (v6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(to);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &in6.sin6_addr);
      length = sizeof in6;
    } else {
      auto& in4 = reinterpret_cast<sockaddr_in&>(to);
      in4.sin_family = AF_INET;
      in4.sin_port = htons(port);
      ::inet_pton(AF_INET, address, &in4.sin_addr);
      length = sizeof in4;
    }
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (buffers > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers);
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers);
    }
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Fail();
    }
    // Loopback completes the handshake from the listen queue, before any accept.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), length) != 0) Fail();
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  /// Queues `bytes` to go out as the socket takes them.
  void Send(std::string_view bytes) { outgoing_.append(bytes); }
  /// Ends the client's side once everything queued has gone.
  void EndAfterSending() { endWanted_ = true; }
  /// Whether everything queued has gone.
  bool AllSent() const { return sentUpTo_ == outgoing_.size(); }

  /// Sends what the socket takes now and, while `reading`, reads what has come.
  void Step() {
    while (fd_ >= 0 && sentUpTo_ < outgoing_.size()) {
      const ssize_t n = ::send(fd_, outgoing_.data() + sentUpTo_, outgoing_.size() - sentUpTo_,
                               MSG_NOSIGNAL);
      if (n <= 0) break;
      sentUpTo_ += static_cast<std::size_t>(n);
    }
    if (fd_ >= 0 && endWanted_ && AllSent() && !endSent_) {
      endSent_ = true;
      ::shutdown(fd_, SHUT_WR);
    }
    while (fd_ >= 0 && reading && !ended) {
      char buffer[64 * 1024];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      ended = true;
      endError = n == 0 ? 0 : errno;
    }
  }

  /// After the end of the stream: sends `bytes` and tells whether the server's host answers
  /// them with a reset within `limit` (true), the loop running meanwhile.
  bool ResetBy(EventLoop& loop, std::string_view bytes, std::chrono::milliseconds limit) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
      return errno == EPIPE || errno == ECONNRESET;
    // A reset after the end of the stream is not reported by a read, which still says "end";
    // the socket's state shows it: a reset closes it, while a lingering peer leaves it waiting
    // for the client's own end.
    return RunUntil(
        loop,
        [&] {
          tcp_info info{};
          socklen_t size = sizeof info;
          return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
                 info.tcpi_state == TCP_CLOSE;
        },
        limit);
  }

  bool reading = true;
  std::string received;
  bool ended = false;  // the end of the stream, or a failure, was read
  int endError = 0;    // 0: the end of the stream; else the failure (ECONNRESET: a reset)

 private:
  void Fail() {
    ADD_FAILURE() << "client socket: " << std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string outgoing_;
  std::size_t sentUpTo_ = 0;
  bool endWanted_ = false;
  bool endSent_ = false;
};

/// Attaches each connection it is offered to the transport it was given for it, pinning a small
/// send buffer first when asked, so a slow reader fills the queue soon.
class Taker final : public Listener::Taker {
 public:
  /// The next connection goes to `transport`.
  void Into(TcpTransport& transport, bool smallSendBuffer = false) {
    into_ = &transport;
    small_ = smallSendBuffer;
  }
  bool Waiting() const { return into_ != nullptr; }
  /// The next connection is kept in `held`, for the test to attach when it chooses.
  void Hold() { holding_ = true; }

  void Offered(AcceptedConnection& waiting) override {
    if (holding_) {
      holding_ = false;
      held = std::move(waiting);
      return;
    }
    if (into_ == nullptr) return;
    if (small_) {
      // The descriptor goes out and back in with its address, its buffer pinned on the way.
      const int fd = waiting.Release();
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
      waiting = AcceptedConnection(fd, waiting.Address(), waiting.AddressLength());
    }
    std::exchange(into_, nullptr)->Attach(std::move(waiting));
  }
  void ListenerFailed(std::string_view reason) override { ADD_FAILURE() << "listener: " << reason; }

  AcceptedConnection held;

 private:
  TcpTransport* into_ = nullptr;
  bool small_ = false;
  bool holding_ = false;
};

/// Reads until a read gives something other than Got, waiting when it would; notes the result.
Task ReadUntilNotGot(Transport& transport, std::string& into, std::optional<ReadResult>& last) {
  for (;;) {
    const ReadResult result = transport.Read(into, 64 * 1024);
    if (result == ReadResult::Got) continue;
    if (result == ReadResult::WouldWait && into.empty()) {
      co_await Readable{transport};
      continue;
    }
    last = result;
    co_return;
  }
}

/// Waits once for the transport to be readable, noting how often it was resumed.
Task WaitOnce(Transport& transport, int& resumed) {
  co_await Readable{transport};
  ++resumed;
}

/// Queues `answer`, waits until it has left, then notes it.
Task SendAndFlush(Transport& transport, std::string answer, bool& flushed) {
  transport.Send(answer);
  co_await Flushed{transport};
  flushed = true;
}

/// What a waiting coroutine found when it was resumed.
struct Resumed {
  int times = 0;
  bool broken = false;
};

/// Queues `bytes` and then waits in the pump.
Task PumpOnce(Transport& transport, std::size_t bytes, Resumed& resumed) {
  if (bytes > 0) transport.Send(Pattern(bytes));
  co_await Pumped{transport};
  ++resumed.times;
  resumed.broken = transport.Broken();
}

class TcpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(listener.Bind("127.0.0.1", 0, reason)) << reason;
    ASSERT_TRUE(listener.Listen(reason)) << reason;
    port = listener.Port();
  }

  /// Waits until the next connection is attached to `into`.
  bool Accept(TcpTransport& into, bool smallSendBuffer = false) {
    taker.Into(into, smallSendBuffer);
    return RunUntil(loop, [&] { return !taker.Waiting(); });
  }

  /// A client connected and attached to `transport`, with small buffers when asked.
  std::unique_ptr<Client> Connect(bool small = false) {
    auto client = std::make_unique<Client>(port, "127.0.0.1", small ? kSmallBuffer : 0);
    EXPECT_TRUE(client->Connected());
    EXPECT_TRUE(Accept(transport, small));
    return client;
  }

  /// Runs until `client` has read to the end of the stream.
  bool ReadToEnd(Client& client) {
    client.reading = true;
    return RunUntil(loop, [&] {
      client.Step();
      return client.ended;
    });
  }

  EventLoop loop;
  Taker taker;
  Listener listener{loop, taker};
  uint16_t port = 0;
  TcpTransport transport{loop};
  TaskRoots roots;  // destroyed before the transport: no frame outlives what it waits on
};

TEST_F(TcpTransportTest, ReadsGiveWhatArrivedThenWouldWaitThenTheEnd) {
  std::string into;
  EXPECT_EQ(transport.Read(into, 100), ReadResult::Failed) << "no connection yet";
  auto client = Connect();
  EXPECT_EQ(transport.Read(into, 100), ReadResult::WouldWait);
  EXPECT_EQ(into, "");

  const std::string sent = Pattern(40 * 1024);
  client->Send(sent);
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    const std::size_t before = into.size();
    EXPECT_NE(transport.Read(into, 1000), ReadResult::Failed);
    EXPECT_LE(into.size() - before, 1000u) << "a read took more than the room it was given";
    return into.size() >= sent.size();
  }));
  EXPECT_TRUE(into == sent) << "the input arrived reordered or in part";
  EXPECT_EQ(transport.Read(into, 100), ReadResult::WouldWait);

  // A read with room for less than what waits takes exactly that much.
  client->Send("0123456789");
  std::string some;
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return transport.Read(some, 4) == ReadResult::Got;
  }));
  EXPECT_EQ(some, "0123");

  // The end comes after what was sent, and stays.
  client->EndAfterSending();
  std::string rest;
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return transport.Read(rest, 100) == ReadResult::Ended;
  }));
  EXPECT_EQ(rest, "456789");
  EXPECT_EQ(transport.Read(rest, 100), ReadResult::Ended);
  EXPECT_FALSE(transport.Broken()) << "a client's end leaves the way out open";

  transport.End(false);
  EXPECT_EQ(transport.Read(rest, 100), ReadResult::Failed);
  EXPECT_TRUE(transport.Broken());
}

TEST_F(TcpTransportTest, AWaitingReaderResumesWhenBytesOrTheEndArrive) {
  const struct {
    const char* name;
    std::string bytes;
    bool end;
    ReadResult last;
  } cases[] = {
      {"bytes", "GET / HTTP/1.0\r\n\r\n", false, ReadResult::WouldWait},
      {"the client's end", "", true, ReadResult::Ended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    std::string into;
    std::optional<ReadResult> last;
    roots.Spawn(ReadUntilNotGot(transport, into, last));
    RunFor(loop, 50ms);
    EXPECT_EQ(roots.Count(), 1u) << "resumed with nothing to read";
    client->Send(c.bytes);
    if (c.end) client->EndAfterSending();
    ASSERT_TRUE(RunUntil(loop, [&] {
      client->Step();
      return last.has_value();
    }));
    EXPECT_EQ(*last, c.last);
    EXPECT_EQ(into, c.bytes);
    transport.End(false);
    ASSERT_TRUE(ReadToEnd(*client));
  }
}

TEST_F(TcpTransportTest, FlushWaitsUntilALongAnswerHasLeftForASlowReader) {
  auto client = Connect(/*small=*/true);
  client->reading = false;
  const std::string answer = Pattern(3 * 1024 * 1024, 9);
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, answer, flushed));
  RunFor(loop, 100ms);
  EXPECT_FALSE(flushed) << "three megabytes cannot have left for a client that reads nothing";
  EXPECT_GT(transport.Queued(), 0u);
  const uint64_t before = transport.Progress();
  EXPECT_LT(before, answer.size());

  client->reading = true;
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return flushed;
  }));
  EXPECT_EQ(transport.Queued(), 0u);
  EXPECT_EQ(transport.Progress(), answer.size());
  EXPECT_FALSE(transport.Broken());
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return client->received.size() >= answer.size();
  }));
  EXPECT_TRUE(client->received == answer) << "the answer arrived reordered or in part";

  // With nothing queued, a flush does not wait at all.
  EXPECT_FALSE(transport.Flush(std::noop_coroutine()));
}

TEST_F(TcpTransportTest, ThePumpParksTheProducerAboveTheHoldUntilTheClientReads) {
  auto client = Connect(/*small=*/true);
  client->reading = false;
  struct Produced {
    int pieces = 0;
    std::size_t mostQueuedOnResume = 0;
    bool done = false;
  } produced;
  std::string expected;
  constexpr int kPieces = 64;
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
  RunFor(loop, 150ms);
  const int parkedAt = produced.pieces;
  EXPECT_LT(parkedAt, kPieces) << "the producer never waited for a client that reads nothing";
  EXPECT_GT(transport.Queued(), Transport::kHold);
  RunFor(loop, 100ms);
  EXPECT_EQ(produced.pieces, parkedAt) << "the parked producer ran on";

  client->reading = true;
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return produced.done && client->received.size() >= expected.size();
  }));
  EXPECT_LE(produced.mostQueuedOnResume, Transport::kHold)
      << "the producer was resumed before the queue drained below the hold";
  EXPECT_TRUE(client->received == expected) << "the answer arrived reordered or in part";
}

TEST_F(TcpTransportTest, ThePumpResumesAfterTheEventsPendingNowNeverInline) {
  auto client = Connect();
  std::vector<std::string> order;
  const auto pumpOnce = [](Transport& t, std::vector<std::string>& o) -> Task {
    o.push_back("paused");
    t.Send("a small piece");
    co_await Pumped{t};
    o.push_back("resumed");
  };
  loop.Post([&] { order.push_back("earlier"); });
  roots.Spawn(pumpOnce(transport, order));
  loop.Post([&] { order.push_back("later"); });
  EXPECT_EQ(order, (std::vector<std::string>{"paused"}));
  ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"paused", "earlier", "resumed", "later"}));
  // The small piece waits for more while its producer works, so pieces made in a row leave
  // together; a flush sends it.
  RunFor(loop, 50ms, [&] { client->Step(); });
  EXPECT_EQ(client->received, "");
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, "", flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return flushed && client->received == "a small piece";
  }));
}

/// A file of known bytes in a scratch folder, opened for sending.
struct SentFile {
  explicit SentFile(std::size_t size) : content(Pattern(size, 3)) {
    path = folder.Path("body.bin");
    EXPECT_TRUE(AppendToFile(path, content));
    file = std::make_shared<ReadOnlyFile>();
    EXPECT_TRUE(file->Open(path));
  }
  testing::ScratchFolder folder;
  std::string path;
  std::string content;
  std::shared_ptr<ReadOnlyFile> file;
};

TEST_F(TcpTransportTest, FileRangesArriveByteExactBetweenTextsInQueueOrder) {
  SentFile body(300000);
  auto client = Connect(/*small=*/true);
  transport.Send("head\r\n");
  transport.SendFile(body.file, 10, 100000);
  transport.SendFile(body.file, 100010, 150000);  // continues the range before it
  transport.Send("|");
  transport.SendFile(body.file, 0, 5);
  transport.SendFile(body.file, 299990, 10);  // the file's last bytes
  const std::string expected = "head\r\n" + body.content.substr(10, 250000) + "|" +
                               body.content.substr(0, 5) + body.content.substr(299990);
  EXPECT_EQ(transport.Queued(), expected.size());
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, "", flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return flushed && client->received.size() >= expected.size();
  }));
  EXPECT_TRUE(client->received == expected) << "the ranges arrived altered, reordered or in part";
  EXPECT_FALSE(transport.Broken());
  EXPECT_EQ(body.file.use_count(), 1) << "the file was held after its last range left";

  // Ranges that cannot be sent add nothing.
  transport.SendFile(nullptr, 0, 10);
  transport.SendFile(body.file, -1, 10);
  transport.SendFile(body.file, 0, 0);
  EXPECT_EQ(transport.Queued(), 0u);
  EXPECT_FALSE(transport.Broken());
}

TEST_F(TcpTransportTest, ASmallRangeIsReadAtOnceAndJoinsItsHead) {
  SentFile body(3000);
  auto client = Connect();
  transport.Send("HTTP/1.1 200 OK\r\n\r\n");
  transport.SendFile(body.file, 0, 3000);
  // Its bytes are already in the head's piece: the queue no longer needs the file.
  EXPECT_EQ(body.file.use_count(), 1) << "a small range was left to be sent from the file";
  // A big range is sent from the file itself, which the queue holds until it has left.
  SentFile big(64 * 1024);
  transport.SendFile(big.file, 0, 64 * 1024);
  EXPECT_EQ(big.file.use_count(), 2);
  const std::string expected = "HTTP/1.1 200 OK\r\n\r\n" + body.content + big.content;
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, "", flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return flushed && client->received.size() >= expected.size();
  }));
  EXPECT_TRUE(client->received == expected);
  EXPECT_EQ(big.file.use_count(), 1);
}

TEST_F(TcpTransportTest, AFileThatShrankBreaksTheConnectionInsteadOfSendingAnythingElse) {
  const struct {
    const char* name;
    std::size_t size;
    int64_t length;
    bool shrinkBeforeQueueing;  // else after queueing, before its turn
  } cases[] = {
      {"a small range whose file shrank before it was queued", 3000, 3000, true},
      {"a range whose file shrank before its turn", 200000, 200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SentFile body(c.size);
    auto client = Connect();
    constexpr std::size_t kLeft = 1000;
    if (c.shrinkBeforeQueueing) {
      ASSERT_EQ(::truncate(body.path.c_str(), kLeft), 0);
    }
    transport.Send("head\r\n");
    transport.SendFile(body.file, 0, c.length);
    if (!c.shrinkBeforeQueueing) {
      ASSERT_EQ(::truncate(body.path.c_str(), kLeft), 0);
    }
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
    // What the file still held may have gone out; nothing stood in for the rest, and nothing
    // queued after the range followed it.
    EXPECT_EQ(client->received, "head\r\n" + body.content.substr(0, kLeft));
  }
}

TEST_F(TcpTransportTest, DroppedInputIsReadAwayWhileTheAnswerGoesOutWholeDespiteTheClientsEnd) {
  auto client = Connect(/*small=*/true);
  client->Send("POST /upload HTTP/1.1\r\n\r\n");
  std::string request;
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    transport.Read(request, 1024);
    return !request.empty();
  }));
  transport.DropInput();  // the answer ends the connection
  // The answer waits for the client, which reads nothing yet: a flood the server never reads as
  // input, then the client's end, all before the client reads a byte.
  client->reading = false;
  const std::string answer = Pattern(3 * 1024 * 1024, 9);  // long enough to need many turns
  const auto answerThenEnd = [](Transport& t, const std::string& a) -> Task {
    t.Send(a);
    co_await Flushed{t};
    t.End(false);
  };
  roots.Spawn(answerThenEnd(transport, answer));
  client->Send(Pattern(2 * 1024 * 1024, 5));
  client->EndAfterSending();
  ASSERT_TRUE(RunUntil(loop, [&] {
    client->Step();
    return client->AllSent();
  })) << "the flood was not read away";
  ASSERT_TRUE(ReadToEnd(*client));
  EXPECT_EQ(client->endError, 0) << std::strerror(client->endError);
  EXPECT_EQ(client->received.size(), answer.size());
  EXPECT_TRUE(client->received == answer);
}

TEST_F(TcpTransportTest, AnEndClosesAtOnceOnlyWhenNothingMoreIsUnreadOrExpected) {
  const struct {
    const char* name;
    bool expectMore;
    bool bytesAfterRequest;  // unread when the end comes
    bool reset;              // a closed socket answers late bytes with a reset
  } cases[] = {
      {"a quiet client, nothing expected: closed at once", false, false, true},
      {"more expected: the close lingers", true, false, false},
      {"bytes unread after the request: the close lingers", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    client->Send("GET / HTTP/1.0\r\n\r\n");
    std::string request;
    ASSERT_TRUE(RunUntil(loop, [&] {
      client->Step();
      transport.Read(request, 1024);
      return request.size() == 18;
    }));
    if (c.bytesAfterRequest) {
      client->Send(Pattern(3000));
      ASSERT_TRUE(RunUntil(loop, [&] {
        client->Step();
        return client->AllSent();
      }));
      RunFor(loop, 20ms);  // arrived, never read
    }
    client->reading = false;
    bool flushed = false;
    roots.Spawn(SendAndFlush(transport, "the answer", flushed));
    ASSERT_TRUE(RunUntil(loop, [&] { return flushed; }));
    transport.End(c.expectMore);
    EXPECT_TRUE(transport.Broken());
    // Only now does the client read: a reset would throw away what its buffers still hold.
    ASSERT_TRUE(ReadToEnd(*client));
    EXPECT_EQ(client->endError, 0) << std::strerror(client->endError);
    EXPECT_EQ(client->received, "the answer");
    EXPECT_EQ(client->ResetBy(loop, "late bytes", c.reset ? 2000ms : 200ms), c.reset);
  }
}

TEST_F(TcpTransportTest, TheConnectionsOfSeveralTransportsLingerAtOnce) {
  // Every slot's connection may be in its lingering close at the same time: two that end
  // together must not cut each other short, or a client still sending is reset and loses the
  // answer it has not read yet.
  TcpTransport other(loop);
  std::vector<std::unique_ptr<Client>> clients;
  for (TcpTransport* each : {&transport, &other}) {
    clients.push_back(std::make_unique<Client>(port));
    Client& client = *clients.back();
    ASSERT_TRUE(Accept(*each));
    client.reading = false;
    client.Send("POST / HTTP/1.1\r\n\r\n");
    std::string request;
    ASSERT_TRUE(RunUntil(loop, [&] {
      client.Step();
      each->Read(request, 1024);
      return !request.empty();
    }));
    bool flushed = false;
    roots.Spawn(SendAndFlush(*each, "the answer", flushed));
    ASSERT_TRUE(RunUntil(loop, [&] { return flushed; }));
    each->End(true);  // the client is still expected to send its body
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    Client& client = *clients[i];
    EXPECT_FALSE(client.ResetBy(loop, "the body", 200ms)) << "its lingering close was cut short";
    ASSERT_TRUE(ReadToEnd(client));
    EXPECT_EQ(client.endError, 0) << std::strerror(client.endError);
    EXPECT_EQ(client.received, "the answer");
  }
}

TEST_F(TcpTransportTest, AnEndResumesWhatWaitsOnTheTransportWhichThenFindsItBroken) {
  const struct {
    const char* name;
    bool expectMore;
    std::function<Task(Transport&, Resumed&)> wait;
  } cases[] = {
      {"a reader", false,
       [](Transport& t, Resumed& r) -> Task {
         co_await Readable{t};
         ++r.times;
         r.broken = t.Broken();
       }},
      {"a flush", true,
       [](Transport& t, Resumed& r) -> Task {
         t.Send(Pattern(2 * 1024 * 1024));
         co_await Flushed{t};
         ++r.times;
         r.broken = t.Broken();
       }},
      {"a parked producer", false,
       [](Transport& t, Resumed& r) -> Task { return PumpOnce(t, 2 * 1024 * 1024, r); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect(/*small=*/true);
    client->reading = false;
    Resumed resumed;
    roots.Spawn(c.wait(transport, resumed));
    RunFor(loop, 50ms);
    ASSERT_EQ(resumed.times, 0) << "it did not wait";
    transport.End(c.expectMore);
    EXPECT_EQ(resumed.times, 0) << "resumed inside End";
    ASSERT_TRUE(RunUntil(loop, [&] { return resumed.times > 0; }));
    RunFor(loop, 20ms);
    EXPECT_EQ(resumed.times, 1);
    EXPECT_TRUE(resumed.broken);
    EXPECT_EQ(roots.Count(), 0u);
    EXPECT_EQ(transport.Queued(), 0u);
    ASSERT_TRUE(ReadToEnd(*client));
  }
}

TEST_F(TcpTransportTest, AnAbortClosesAtOnceAndResumesNothing) {
  auto client = Connect(/*small=*/true);
  client->reading = false;
  int readerResumed = 0;
  bool flushed = false;
  roots.Spawn(WaitOnce(transport, readerResumed));
  TcpTransport second(loop);
  auto other = std::make_unique<Client>(port, "127.0.0.1", kSmallBuffer);
  ASSERT_TRUE(Accept(second, true));
  roots.Spawn(SendAndFlush(second, Pattern(2 * 1024 * 1024), flushed));
  RunFor(loop, 50ms);
  ASSERT_EQ(roots.Count(), 2u);
  transport.Abort();
  second.Abort();
  EXPECT_TRUE(transport.Broken());
  EXPECT_EQ(second.Queued(), 0u);
  RunFor(loop, 100ms);
  EXPECT_EQ(readerResumed, 0);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(roots.Count(), 2u) << "an abort resumed a waiter";
  roots.DestroyAll();  // the stop path frees the paused frames itself
  ASSERT_TRUE(ReadToEnd(*client));
  other->reading = true;
  ASSERT_TRUE(ReadToEnd(*other));
}

TEST_F(TcpTransportTest, TheClientsAddressIsShownAsItsClientSentIt) {
  // All of 127/8 is this machine: every number of the address is written as it is.
  Client from(port, "127.0.0.1", 0, "127.100.20.3");
  ASSERT_TRUE(from.Connected());
  ASSERT_TRUE(Accept(transport));
  EXPECT_EQ(transport.PeerAddress(), "127.100.20.3");
  transport.End(false);

  if (!Listener::DualStackAvailable()) GTEST_SKIP() << "no IPv6 on this machine";
  Listener both(loop, taker);
  std::string reason;
  ASSERT_TRUE(both.Bind("::", 0, reason)) << reason;
  ASSERT_TRUE(both.Listen(reason)) << reason;
  // One socket takes both kinds of client, and an IPv4 one is shown plainly.
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    Client client(both.Port(), address);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(Accept(transport));
    EXPECT_EQ(transport.PeerAddress(), address);
    transport.End(false);
  }
}

TEST_F(TcpTransportTest, AQueueThatWouldPassItsBoundBreaksTheConnectionInsteadOfGrowing) {
  SentFile body(100);
  const struct {
    const char* name;
    std::function<void(Transport&)> overflow;
  } cases[] = {
      {"text", [](Transport& t) { t.Send(std::string(1, 'x')); }},
      {"a file range", [&](Transport& t) { t.SendFile(body.file, 0, 100); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    client->reading = false;
    // Nothing leaves until a pump or a flush, so the queue fills up to its bound exactly.
    const std::string half(SendQueue::kUnsentMax / 2, 'a');
    transport.Send(half);
    transport.Send(half);
    EXPECT_FALSE(transport.Broken()) << "the bound itself is allowed";
    EXPECT_EQ(transport.Queued(), SendQueue::kUnsentMax);
    c.overflow(transport);
    EXPECT_TRUE(transport.Broken());
    EXPECT_EQ(transport.Queued(), 0u);
    transport.Send("more");
    EXPECT_EQ(transport.Queued(), 0u) << "a broken connection queued more";
    transport.End(false);
    ASSERT_TRUE(ReadToEnd(*client));
    EXPECT_EQ(client->received, "");
  }
}

TEST_F(TcpTransportTest, ATransportServesTheNextConnectionAndTheOldOnesLeftoversDoNothing) {
  // The first connection ends with a read and a write waiting on its socket, and the next one
  // is attached before the loop has run their cancelled completions: they must not touch it.
  auto first = Connect(/*small=*/true);
  first->reading = false;
  Client next(port);
  ASSERT_TRUE(next.Connected());
  taker.Hold();
  ASSERT_TRUE(RunUntil(loop, [&] { return taker.held.Valid(); }));

  std::string into;
  ASSERT_EQ(transport.Read(into, 100), ReadResult::WouldWait);
  transport.WaitReadable(std::noop_coroutine());
  transport.Send(Pattern(2 * 1024 * 1024));
  ASSERT_TRUE(transport.Flush(std::noop_coroutine())) << "no write was left waiting";
  transport.End(true);
  transport.Attach(std::move(taker.held));
  EXPECT_FALSE(transport.Broken());
  EXPECT_EQ(transport.Queued(), 0u) << "the old queue came along";
  EXPECT_EQ(transport.Progress(), 0u);

  int nextResumed = 0;
  ASSERT_EQ(transport.Read(into, 100), ReadResult::WouldWait);
  roots.Spawn(WaitOnce(transport, nextResumed));
  RunFor(loop, 100ms, [&] { next.Step(); });
  EXPECT_EQ(nextResumed, 0) << "a stale completion resumed the next connection's reader";
  EXPECT_FALSE(transport.Broken()) << "a stale completion broke the next connection";
  next.Send("next request");
  ASSERT_TRUE(RunUntil(loop, [&] {
    next.Step();
    return nextResumed == 1;
  }));
  ASSERT_EQ(transport.Read(into, 100), ReadResult::Got);
  EXPECT_EQ(into, "next request");
  bool flushed = false;
  roots.Spawn(SendAndFlush(transport, "next answer", flushed));
  ASSERT_TRUE(RunUntil(loop, [&] {
    next.Step();
    return flushed;
  }));
  transport.End(false);
  ASSERT_TRUE(ReadToEnd(next));
  EXPECT_EQ(next.received, "next answer") << "bytes of the old connection reached the next";

  // The first client's connection ended: once it reads, it finds the end after what it had.
  ASSERT_TRUE(ReadToEnd(*first));
}

}  // namespace
}  // namespace tallowmere
