// The socket control on real loopback sockets, and the event loop that runs it. Every wait runs
// the io_context for a bounded time and stops by itself.

#include "platform/socket_control_asio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/descriptor_limit.h"
#include "platform/event_loop.h"
#include "platform/send_queue.h"
#include "platform/task.h"

namespace tallowmere {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

/// What the control reported, in order.
enum class Kind { Request, ListenerError, Data, Progress, Complete, PeerClose, Error };

/// One reported event with its numbers.
struct Event {
  Kind kind;
  int16_t index = 0;
  int32_t a = 0;  // requestID, bytesTotal or bytesSent
  int32_t b = 0;  // bytesRemaining
};

/// Records every event and plays the server's simplest part: accepting into a free slot,
/// taking arrived data, and closing on completion when asked to.
class RecordingEvents : public SocketEvents {
 public:
  SocketControl* control = nullptr;
  std::vector<int16_t> slots{1, 2, 3};  // where connections may go
  bool takeData = true;
  bool closeOnComplete = false;
  /// Answers every arrival at once on a connection kept for more, as a short answer from memory
  /// does, and reads on once the answer has left.
  bool answerKept = false;
  std::vector<Event> events;
  std::string taken;  // everything GetData gave, over all slots

  int Count(Kind kind) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  std::vector<int32_t> RequestIDs() const {
    std::vector<int32_t> ids;
    for (const Event& e : events)
      if (e.kind == Kind::Request) ids.push_back(e.a);
    return ids;
  }

  void sckListener_ConnectionRequest(int32_t requestID) override {
    events.push_back({Kind::Request, 0, requestID});
    for (int16_t slot : slots) {
      if (control->State(slot) == sckClosed) {
        control->Accept(slot, requestID);
        return;
      }
    }
  }
  void sckListener_Error(const SocketError&) override { events.push_back({Kind::ListenerError}); }
  void www_DataArrival(int16_t Index, int32_t bytesTotal) override {
    events.push_back({Kind::Data, Index, bytesTotal});
    if (!takeData) return;
    std::string data;
    control->GetData(Index, data);
    EXPECT_EQ(data.size(), static_cast<std::size_t>(bytesTotal));
    taken += data;
    if (!answerKept) return;
    control->HoldInput(Index);
    control->SendData(Index, "answer ");
  }
  void www_SendProgress(int16_t Index, int32_t bytesSent, int32_t bytesRemaining) override {
    events.push_back({Kind::Progress, Index, bytesSent, bytesRemaining});
  }
  void www_SendComplete(int16_t Index) override {
    events.push_back({Kind::Complete, Index});
    if (closeOnComplete) control->Close(Index);
    if (answerKept) control->ResumeInput(Index, false);
  }
  void www_Close(int16_t Index) override { events.push_back({Kind::PeerClose, Index}); }
  void www_Error(int16_t Index, const SocketError& error) override {
    events.push_back({Kind::Error, Index, error.Number});
  }
};

/// A loopback client on the test's io_context that collects whatever it is sent.
class Client {
 public:
  /// Connects at once; `receiveBuffer` > 0 pins a small receive buffer (no autotuning).
  Client(asio::io_context& io, uint16_t port, int receiveBuffer = 0) : socket_(io) {
    std::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec && receiveBuffer > 0)
      socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    if (!ec) socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) ADD_FAILURE() << "connect: " << ec.message();
  }

  void StartReading() {
    socket_.async_read_some(asio::buffer(buffer_), [this](const std::error_code& ec, std::size_t n) {
      if (ec) {
        ended = true;
        endError = ec;
        return;
      }
      received.append(buffer_.data(), n);
      StartReading();
    });
  }

  /// Writes `data` in the background (it may not fit in the buffers at once).
  void Send(std::string data) {
    outgoing_ = std::move(data);
    asio::async_write(socket_, asio::buffer(outgoing_),
                      [this](const std::error_code& ec, std::size_t) { sendError = ec; sent = true; });
  }

  void ShutdownSend() {
    std::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  std::string received;
  bool ended = false;
  std::error_code endError;
  bool sent = false;
  std::error_code sendError;

 private:
  tcp::socket socket_;
  std::array<char, 64 * 1024> buffer_{};
  std::string outgoing_;
};

/// Bytes that differ from place to place, so a reordering or a lost piece shows.
std::string Pattern(std::size_t size, char salt = 0) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251 + salt) % 26);
  return s;
}

/// A handler that pauses once in the pump and notes when it runs on.
Task PumpOnce(SocketControl& control, int16_t Index, std::vector<std::string>& order) {
  order.push_back("paused");
  co_await EventPump{control, Index};
  order.push_back("resumed");
}

class SocketControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.control = &control;
    for (int16_t i : {1, 2, 3}) ASSERT_TRUE(control.Create(i));
    std::string reason;
    ASSERT_TRUE(control.ListenerBind(0, "", reason)) << reason;
    ASSERT_TRUE(control.ListenerListen(reason)) << reason;
    port = control.LocalPort();
    ASSERT_NE(port, 0);
  }

  /// Runs handlers until `done` holds; false when five seconds pass first.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.run_one_for(10ms);
    }
    return true;
  }

  /// Runs whatever becomes ready during `span`, to let the sockets settle.
  void Settle(std::chrono::milliseconds span = 100ms) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) io.run_one_for(5ms);
  }

  /// Waits until the control has accepted a connection into `slot`.
  bool Connected(int16_t slot) {
    return RunUntil([&] { return control.State(slot) == sckConnected; });
  }

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  RecordingEvents events;
  SocketControlAsio control{io, events};
  uint16_t port = 0;
};

TEST_F(SocketControlTest, AcceptedConnectionIsConnectedWithPeerAddress) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  EXPECT_EQ(control.RemoteHostIP(1), "127.0.0.1");
  ASSERT_EQ(events.Count(Kind::Request), 1);
  EXPECT_EQ(control.State(2), sckClosed);

  // A second client goes to the next free slot under a new request number.
  Client second(io, port);
  ASSERT_TRUE(Connected(2));
  const std::vector<int32_t> ids = events.RequestIDs();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);

  // A request number that is not the pending one is refused.
  control.Close(1);
  control.Accept(1, ids[0]);
  EXPECT_EQ(control.State(1), sckClosed);
  EXPECT_EQ(control.RemoteHostIP(1), "");

  // Every one of the address's numbers is written as it is, from one digit to three: all of
  // 127/8 is this machine, so a client may come from any of it.
  tcp::socket third(io);
  std::error_code ec;
  third.open(tcp::v4(), ec);
  if (!ec) third.bind(tcp::endpoint(asio::ip::make_address("127.100.20.3"), 0), ec);
  if (!ec) third.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(Connected(1));
  EXPECT_EQ(control.RemoteHostIP(1), "127.100.20.3");
}

TEST_F(SocketControlTest, InvalidOrMissingSlotsDoNothing) {
  for (int16_t index : {int16_t{0}, int16_t{-1}, int16_t{1024}, int16_t{4}}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(control.Exists(index));
    EXPECT_EQ(control.State(index), sckClosed);
    EXPECT_EQ(control.RemoteHostIP(index), "");
    EXPECT_EQ(control.Queued(index), 0u);
    control.SendData(index, "x");
    control.Close(index);
    std::string data = "stale";
    control.GetData(index, data);
    EXPECT_EQ(data, "");
  }
  EXPECT_FALSE(control.Create(0));
  EXPECT_FALSE(control.Create(1024));
  EXPECT_FALSE(control.Create(1));  // exists already
  EXPECT_TRUE(control.Create(SocketControl::kMaxSlot));
  EXPECT_TRUE(control.Exists(SocketControl::kMaxSlot));

  // The pump never drops a handler, even for a slot that does not exist.
  std::vector<std::string> order;
  TaskRoots roots;
  roots.Spawn(PumpOnce(control, 0, order));
  ASSERT_TRUE(RunUntil([&] { return order.size() == 2; }));
  EXPECT_TRUE(events.events.empty());
}

TEST_F(SocketControlTest, ArrivingDataReachesGetDataInOrder) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {{"one request", 18}, {"many reads", 300 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.taken.clear();
    Client client(io, port);
    ASSERT_TRUE(Connected(1));
    const std::string payload = Pattern(c.size);
    client.Send(payload);
    ASSERT_TRUE(RunUntil([&] { return events.taken.size() >= payload.size(); }));
    EXPECT_EQ(events.taken, payload);
    std::string rest = "stale";
    control.GetData(1, rest);
    EXPECT_EQ(rest, "");  // nothing is given twice
    ASSERT_TRUE(RunUntil([&] { return client.sent; }));  // its handler must run while it lives
    control.Close(1);
  }
}

TEST_F(SocketControlTest, UntakenDataPausesReadingUntilGetData) {
  events.takeData = false;
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  const std::string payload = Pattern(600 * 1024);
  client.Send(payload);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Data) > 0 && events.events.back().a > 64 * 1024; }));
  Settle();
  // The inbox stops one read past the bound instead of holding all that was sent.
  EXPECT_LE(events.events.back().a, 80 * 1024);

  std::string all;
  ASSERT_TRUE(RunUntil([&] {
    std::string piece;
    control.GetData(1, piece);
    all += piece;
    return all.size() >= payload.size();
  }));
  EXPECT_EQ(all, payload);
}

TEST_F(SocketControlTest, QueuedPiecesArriveInOrderAndCompleteAfterSendData) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.StartReading();
  const std::vector<std::string> pieces = {"HTTP/1.0 200 Ok\r\n", "Server: x\r\n", "\r\n",
                                           Pattern(5000), "tail"};
  std::string expected;
  for (const std::string& piece : pieces) {
    const std::size_t before = events.events.size();
    control.SendData(1, piece);
    expected += piece;
    EXPECT_EQ(events.events.size(), before) << "an event was raised inside SendData";
  }
  EXPECT_EQ(control.Queued(1), expected.size());
  ASSERT_TRUE(RunUntil([&] { return client.received.size() >= expected.size(); }));
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Complete) > 0; }));
  EXPECT_EQ(client.received, expected);
  EXPECT_EQ(events.Count(Kind::Complete), 1);
  EXPECT_EQ(events.events.back().kind, Kind::Complete);
  EXPECT_EQ(control.Queued(1), 0u);

  // An empty text still earns a completion, so an answer of nothing can close on it.
  control.SendData(1, "");
  EXPECT_EQ(events.Count(Kind::Complete), 1);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Complete) == 2; }));
}

TEST_F(SocketControlTest, FileRangesLeaveStraightFromTheFileAndAShrunkFileEndsTheConnection) {
  char path[] = "/tmp/tallowmere-sendfile-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = Pattern(300000);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  auto file = std::make_shared<ReadOnlyFile>();
  ASSERT_TRUE(file->Open(path));

  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.StartReading();
  // Text and ranges interleave in queue order; ranges that continue each other join up.
  control.SendData(1, "head\r\n");
  control.SendFile(1, file, 10, 100000);
  control.SendFile(1, file, 100010, 150000);
  control.SendData(1, "|");
  control.SendFile(1, file, 0, 5);
  const std::string expected = "head\r\n" + content.substr(10, 250000) + "|" + content.substr(0, 5);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Complete) > 0; }));
  ASSERT_TRUE(RunUntil([&] { return client.received.size() >= expected.size(); }));
  EXPECT_EQ(client.received, expected);
  EXPECT_EQ(events.Count(Kind::Error), 0);

  // A range the file no longer holds: what exists goes out, then the connection breaks.
  ASSERT_EQ(truncate(path, 1000), 0);
  control.SendFile(1, file, 900, 500);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Error) == 1; }));
  EXPECT_EQ(control.State(1), sckError);
  ASSERT_TRUE(RunUntil([&] { return client.received.size() >= expected.size() + 100; }));
  EXPECT_EQ(client.received.substr(expected.size()), content.substr(900, 100));
  unlink(path);
}

TEST_F(SocketControlTest, APeerThatEndsBeforeItsAnswerIsReportedAndTakesNoSends) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.ShutdownSend();
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::PeerClose) == 1; }));
  EXPECT_EQ(control.State(1), sckClosing);
  EXPECT_EQ(events.Count(Kind::Error), 0);

  control.SendData(1, "ignored");
  EXPECT_EQ(control.Queued(1), 0u);
  control.Close(1);
  EXPECT_EQ(control.State(1), sckClosed);
}

TEST_F(SocketControlTest, OnceInputEndsArrivalsAreDroppedAndThePeersEndKeepsTheAnswer) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.Send("the request");
  ASSERT_TRUE(RunUntil([&] { return events.taken == "the request"; }));
  control.EndInput(1, false);  // its answer began
  client.Send(Pattern(200 * 1024, 5));  // a flood, and then the end of the client's side
  ASSERT_TRUE(RunUntil([&] { return client.sent; }));
  client.ShutdownSend();
  const std::string answer = Pattern(3 * 1024 * 1024, 9);  // long enough to need the drain
  control.SendData(1, answer);
  events.closeOnComplete = true;
  client.StartReading();
  ASSERT_TRUE(RunUntil([&] { return client.ended; }));
  EXPECT_EQ(client.endError, asio::error::eof) << client.endError.message();
  EXPECT_TRUE(client.received == answer);
  EXPECT_EQ(events.Count(Kind::Data), 1);       // nothing after the request was delivered
  EXPECT_EQ(events.Count(Kind::PeerClose), 0);  // the end during the answer is no event
  EXPECT_EQ(events.Count(Kind::Error), 0);
}

TEST_F(SocketControlTest, HeldInputWaitsForTheAnswerToLeaveThenComesInOrder) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.Send("first ");
  ASSERT_TRUE(RunUntil([&] { return events.taken == "first "; }));
  control.HoldInput(1);  // its answer began on a connection kept for more
  client.Send("second ");
  ASSERT_TRUE(RunUntil([&] { return client.sent; }));
  client.sent = false;
  client.Send("third");
  ASSERT_TRUE(RunUntil([&] { return client.sent; }));
  Settle();
  EXPECT_EQ(events.Count(Kind::Data), 1) << "nothing is delivered while the answer lasts";
  std::string early;
  control.GetData(1, early);
  EXPECT_EQ(early, "");
  EXPECT_EQ(control.State(1), sckConnected);

  client.StartReading();
  control.SendData(1, "answer");
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Complete) == 1; }));
  EXPECT_EQ(events.taken, "first ") << "still held after the last byte left";
  control.ResumeInput(1, false);
  ASSERT_TRUE(RunUntil([&] { return events.taken == "first second third"; })) << events.taken;
  ASSERT_TRUE(RunUntil([&] { return client.received == "answer"; })) << client.received;

  // Held again, and the client ends its side: what it sent comes first, then its end.
  control.HoldInput(1);
  client.sent = false;
  client.Send("last");
  ASSERT_TRUE(RunUntil([&] { return client.sent; }));
  client.ShutdownSend();
  Settle();
  EXPECT_EQ(events.Count(Kind::PeerClose), 0) << "not while the answer lasts";
  control.ResumeInput(1, false);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::PeerClose) == 1; }));
  EXPECT_EQ(events.taken, "first second thirdlast");
  EXPECT_EQ(events.events.back().kind, Kind::PeerClose);
  EXPECT_EQ(events.Count(Kind::Error), 0);
}

TEST_F(SocketControlTest, AnEndMetWhileInputIsHeldComesAfterWhatTheServerStillHolds) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.Send("GET /a\r\n\r\nGET /b");
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Data) == 1; }));
  control.HoldInput(1);
  client.ShutdownSend();  // the read already waiting meets the end
  Settle();
  EXPECT_EQ(events.Count(Kind::PeerClose), 0);
  client.StartReading();
  control.SendData(1, "answer a");
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Complete) == 1; }));
  // The server holds "GET /b": it is offered once more, then the end comes.
  control.ResumeInput(1, true);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::PeerClose) == 1; }));
  EXPECT_EQ(events.Count(Kind::Data), 2);
  EXPECT_EQ(control.State(1), sckClosing);
  control.Close(1);  // the peer is done: closed at once, no lingering
  ASSERT_TRUE(RunUntil([&] { return client.ended; }));
  EXPECT_EQ(client.received, "answer a");
}

TEST_F(SocketControlTest, AnswersThatLeaveWithinTheirArrivalKeepOneReadAndTheInputWhole) {
  // Each answer leaves before its arrival's handler returns, and reading resumes from there: the
  // arrival must not start a second read beside it, or reads pile up, one per answer, and a text
  // longer than one read lands in the buffer of another.
  events.answerKept = true;
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.StartReading();
  std::string sent;
  for (int round = 0; round < 4; ++round) {
    client.sent = false;
    const std::string request = round < 3 ? "GET /" + std::to_string(round) + " " : Pattern(12000);
    sent += request;
    client.Send(request);
    ASSERT_TRUE(RunUntil([&] { return client.sent && events.taken.size() == sent.size(); }))
        << round << ": " << events.taken.size() << " of " << sent.size();
  }
  Settle();
  EXPECT_TRUE(events.taken == sent) << "the input arrived reordered or in part";
  EXPECT_EQ(events.Count(Kind::Error), 0);
}

TEST_F(SocketControlTest, ListenerKeepsOrChangesWithTheAddressAsked) {
  // A port is listened on at one address at a time: IPv4 against the dual stack differ.
  EXPECT_TRUE(control.ListenerListening(port, ""));
  EXPECT_TRUE(control.ListenerListening(port, "0.0.0.0"));
  EXPECT_FALSE(control.ListenerListening(port, "::"));
  EXPECT_FALSE(control.ListenerListening(port + 1, ""));
  if (!control.DualStackAvailable()) GTEST_SKIP() << "no IPv6 on this machine";
  std::string reason;
  ASSERT_TRUE(control.ListenerBind(0, "::", reason)) << reason;
  ASSERT_TRUE(control.ListenerListen(reason)) << reason;
  const uint16_t both = control.LocalPort();
  EXPECT_TRUE(control.ListenerListening(both, "::"));
  EXPECT_FALSE(control.ListenerListening(both, ""));
  // One socket takes both kinds of client, and an IPv4 one is shown plainly.
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    const int before = events.Count(Kind::Request);
    tcp::socket socket(io);
    std::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address(address), both), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Request) == before + 1; }));
    ASSERT_TRUE(RunUntil([&] { return control.State(1) == sckConnected; }));
    EXPECT_EQ(control.RemoteHostIP(1), address);
    control.Close(1);
  }
}

TEST_F(SocketControlTest, AQueueThatWouldPassItsBoundClosesItsConnection) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  control.SendData(1, Pattern(SendQueue::kUnsentMax / 2));
  EXPECT_EQ(control.State(1), sckConnected);
  control.SendData(1, Pattern(SendQueue::kUnsentMax / 2 + 1));
  EXPECT_EQ(control.State(1), sckClosed);
  EXPECT_EQ(control.Queued(1), 0u);
  client.StartReading();
  EXPECT_TRUE(RunUntil([&] { return client.ended; }));
}

TEST_F(SocketControlTest, ASlotCreatedLaterTakesTheWaitingConnection) {
  events.slots = {1, 4};
  Client first(io, port);
  ASSERT_TRUE(Connected(1));
  Client second(io, port);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Request) == 2; }));
  Settle();
  ASSERT_TRUE(control.Create(4));
  EXPECT_TRUE(RunUntil([&] { return control.State(4) == sckConnected; }));
  EXPECT_EQ(control.State(1), sckConnected);
}

TEST_F(SocketControlTest, CloseDeliversEverythingThenEndOfStreamDespiteUnreadInput) {
  events.takeData = false;
  events.closeOnComplete = true;
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  // More than the control reads ahead, so bytes are still unread in the system when it closes.
  client.Send(Pattern(400 * 1024, 3));
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Data) > 0 && events.events.back().a > 64 * 1024; }));

  std::string expected;
  for (int i = 0; i < 4; ++i) {
    const std::string piece = Pattern(8 * 1024, static_cast<char>(i));
    control.SendData(1, piece);
    expected += piece;
  }
  ASSERT_TRUE(RunUntil([&] { return control.State(1) == sckClosed; }));
  // Only now does the client read: a reset would throw away what is still in its buffers.
  client.StartReading();
  ASSERT_TRUE(RunUntil([&] { return client.ended; }));
  EXPECT_EQ(client.endError, asio::error::eof) << client.endError.message();
  EXPECT_EQ(client.received.size(), expected.size());
  EXPECT_TRUE(client.received == expected);
}

TEST_F(SocketControlTest, ConnectionWaitsForAFreeSlotAndKeepsItsRequestID) {
  events.slots = {1};
  Client first(io, port);
  ASSERT_TRUE(Connected(1));
  Client second(io, port);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Request) == 2; }));
  Settle();
  EXPECT_EQ(events.Count(Kind::Request), 2);  // offered once, then left waiting

  control.Close(1);
  EXPECT_EQ(events.Count(Kind::Request), 2);  // the offer comes from the loop, not from Close
  ASSERT_TRUE(RunUntil([&] { return control.State(1) == sckConnected; }));
  const std::vector<int32_t> ids = events.RequestIDs();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[2], ids[1]);

  // Slot 1 now carries the second client.
  second.Send("from the second");
  ASSERT_TRUE(RunUntil([&] { return events.taken == "from the second"; }));
}

TEST_F(SocketControlTest, ListenerRebindsAfterCloseAndRefusesABusyPort) {
  control.ListenerClose();
  control.ListenerClose();  // twice is harmless
  {
    asio::io_context probe;
    tcp::socket refused(probe);
    std::error_code ec;
    refused.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
  }
  std::string reason;
  ASSERT_TRUE(control.ListenerListen(reason)) << reason;
  EXPECT_EQ(control.LocalPort(), port);
  Client client(io, port);
  ASSERT_TRUE(Connected(1));

  // A second control cannot take the port this one listens on.
  RecordingEvents otherEvents;
  SocketControlAsio other(io, otherEvents);
  EXPECT_FALSE(other.ListenerBind(port, "", reason));
  EXPECT_EQ(reason, std::error_code(EADDRINUSE, std::system_category()).message());
  std::string again;
  EXPECT_FALSE(other.ListenerListen(again));
  EXPECT_FALSE(again.empty());
}

TEST_F(SocketControlTest, ListenerBindsOnlyTheAddressItIsGiven) {
  // All of 127/8 is this machine, so a listener on 127.0.0.2 is reachable there and only there.
  RecordingEvents otherEvents;
  SocketControlAsio other(io, otherEvents);
  std::string reason;
  ASSERT_TRUE(other.ListenerBind(0, "127.0.0.2", reason)) << reason;
  ASSERT_TRUE(other.ListenerListen(reason)) << reason;
  const uint16_t otherPort = other.LocalPort();
  asio::io_context probe;
  for (const char* address : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    tcp::socket socket(probe);
    std::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address(address), otherPort), ec);
    if (std::string_view(address) == "127.0.0.2") {
      EXPECT_FALSE(ec) << ec.message();
    } else {
      EXPECT_EQ(ec, asio::error::connection_refused);
    }
  }

  SocketControlAsio refused(io, otherEvents);
  for (const char* text : {"localhost", "127.0.0.256", "::1::"}) {
    EXPECT_FALSE(refused.ListenerBind(0, text, reason)) << text;
    EXPECT_EQ(reason, std::string(text) + " is not an IP address");
    EXPECT_FALSE(refused.ListenerListening(0, ""));
  }
}

TEST_F(SocketControlTest, PumpResumesAfterWorkAlreadyPending) {
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  std::vector<std::string> order;
  TaskRoots roots;
  asio::post(io, [&] { order.push_back("earlier"); });
  roots.Spawn(PumpOnce(control, 1, order));
  asio::post(io, [&] { order.push_back("later"); });
  EXPECT_EQ(order, (std::vector<std::string>{"paused"}));  // never resumed inline
  ASSERT_TRUE(RunUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"paused", "earlier", "resumed", "later"}));
  EXPECT_EQ(roots.Count(), 0u);
}

TEST_F(SocketControlTest, PumpHoldsWhileASlowClientLeavesTheQueueFull) {
  Client client(io, port, 16 * 1024);
  ASSERT_TRUE(Connected(1));
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    const std::string piece = Pattern(64 * 1024, static_cast<char>(i));
    control.SendData(1, piece);
    expected += piece;
  }
  std::vector<std::string> order;
  TaskRoots roots;
  roots.Spawn(PumpOnce(control, 1, order));
  Settle(200ms);
  EXPECT_EQ(order, (std::vector<std::string>{"paused"}));
  EXPECT_GT(control.Queued(1), SendQueue::kHold);

  client.StartReading();
  ASSERT_TRUE(RunUntil([&] { return order.size() == 2; }));
  EXPECT_LE(control.Queued(1), SendQueue::kHold);
  ASSERT_TRUE(RunUntil([&] { return client.received.size() >= expected.size(); }));
  EXPECT_TRUE(client.received == expected);
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Complete) == 1; }));

  // Every progress report accounts for the whole queue, and the sent count only grows.
  int32_t lastSent = 0;
  for (const Event& e : events.events) {
    if (e.kind != Kind::Progress) continue;
    EXPECT_EQ(static_cast<std::size_t>(e.a) + static_cast<std::size_t>(e.b), expected.size());
    EXPECT_GT(e.a, lastSent);
    lastSent = e.a;
  }
  EXPECT_GT(events.Count(Kind::Progress), 0);
}

TEST_F(SocketControlTest, CloseReleasesAParkedPump) {
  Client client(io, port, 16 * 1024);
  ASSERT_TRUE(Connected(1));
  control.SendData(1, Pattern(4 * 1024 * 1024));
  std::vector<std::string> order;
  TaskRoots roots;
  roots.Spawn(PumpOnce(control, 1, order));
  Settle(50ms);
  EXPECT_EQ(order.size(), 1u);
  control.Close(1);
  EXPECT_EQ(order.size(), 1u);  // posted, not resumed inside Close
  ASSERT_TRUE(RunUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(control.Queued(1), 0u);
}

// ---------------------------------------------------------------------------------------------
// The event loop around the control.

/// Ends Run after a few seconds whatever happens, so a test that waits in vain still ends.
void Watchdog(EventLoop& loop, int& ticks) {
  loop.EverySecond([&loop, &ticks] {
    if (++ticks >= 3) loop.Stop();
  });
}

TEST(EventLoopTest, PostedWorkRunsInOrderUntilStop) {
  EventLoop loop;
  int ticks = 0;
  Watchdog(loop, ticks);
  std::vector<int> order;
  loop.Post([&] { order.push_back(1); });
  loop.Post([&] {
    order.push_back(2);
    loop.Post([&] { order.push_back(4); loop.Stop(); });
  });
  loop.Post([&] { order.push_back(3); });
  loop.Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ticks, 0);

  RecordingEvents a;
  RecordingEvents b;
  SocketControl& first = loop.Sockets(a);
  EXPECT_EQ(&loop.Sockets(b), &first);
}

TEST(EventLoopTest, SignalsReachTheHandlerAndBrokenPipesAreIgnored) {
  EventLoop loop;
  int ticks = 0;
  Watchdog(loop, ticks);
  std::vector<int> seen;
  loop.OnSignals([&](int signal_number) {
    seen.push_back(signal_number);
    if (seen.size() == 2) loop.Stop();
  });
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  // Re-armed after the first: both arrive.
  loop.Post([] { std::raise(SIGHUP); });
  loop.Post([] { std::raise(SIGTERM); });
  loop.Run();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{SIGHUP, SIGTERM}));
}

TEST(EventLoopTest, WatchedDescriptorWakesTheLoopAndStaysOpen) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  {
    EventLoop loop;
    int ticks = 0;
    Watchdog(loop, ticks);
    loop.WatchReadable(fds[0], [&] {
      char byte = 0;
      EXPECT_EQ(::read(fds[0], &byte, 1), 1);
      if (++calls == 2) loop.Stop();
      else EXPECT_EQ(::write(fds[1], "y", 1), 1);
    });
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    loop.Run();
  }
  EXPECT_EQ(calls, 2);
  EXPECT_NE(::fcntl(fds[0], F_GETFD), -1) << "the loop closed a descriptor it does not own";
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DescriptorLimitTest, SoftLimitRisesToTheWantedCountButNotPastTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // Below what the process has: nothing is lowered, and the limit in force is told.
  EXPECT_EQ(RaiseDescriptorLimit(16), static_cast<int64_t>(before.rlim_cur));
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, before.rlim_cur);

  const rlim_t wanted = before.rlim_max == RLIM_INFINITY ? before.rlim_cur + 64 : before.rlim_max;
  const int64_t reached = RaiseDescriptorLimit(static_cast<int64_t>(std::min<rlim_t>(wanted + 1, 1 << 30)));
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(reached, static_cast<int64_t>(now.rlim_cur));
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now.rlim_cur, before.rlim_max);
  } else {
    EXPECT_EQ(now.rlim_cur, wanted + 1);
  }
  EXPECT_EQ(now.rlim_max, before.rlim_max);
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

/// An answer made the way a transfer makes it: a piece, a turn of the pump, the next piece, and
/// only after the last one the wish to close once everything has gone.
Task SendAcrossPumps(SocketControl& control, int16_t Index, std::vector<std::string> pieces,
                     bool& closeWhenSent) {
  for (const std::string& piece : pieces) {
    control.SendData(Index, piece);
    co_await EventPump{control, Index};
  }
  closeWhenSent = true;
}

TEST_F(SocketControlTest, AnswerMadeAcrossPumpsArrivesWholeWithOneCompletion) {
  // Small pieces gather until their producer finishes; pieces beyond the gathering limit still
  // leave while it works. Either way the bytes arrive in order and the queue ends exactly once.
  const struct {
    const char* name;
    std::size_t pieceSize;
    int pieces;
    bool oneWrite;  // small enough to leave in one write, so the queue empties once
  } cases[] = {
      {"small answer", 100, 5, true},
      {"answer past the gathering limit", 16 * 1024, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.events.clear();
    events.closeOnComplete = false;
    Client client(io, port);
    ASSERT_TRUE(Connected(1));
    client.StartReading();
    client.Send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Data) == 1; }));

    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 0; i < c.pieces; ++i) {
      pieces.push_back(Pattern(c.pieceSize, static_cast<char>(i)));
      expected += pieces.back();
    }
    TaskRoots roots;
    roots.Spawn(SendAcrossPumps(control, 1, pieces, events.closeOnComplete));
    ASSERT_TRUE(RunUntil([&] { return client.ended && roots.Count() == 0; }));
    EXPECT_EQ(client.endError, asio::error::eof) << client.endError.message();
    EXPECT_EQ(client.received.size(), expected.size());
    EXPECT_TRUE(client.received == expected);
    if (c.oneWrite) {
      EXPECT_EQ(events.Count(Kind::Complete), 1);
      EXPECT_EQ(events.Count(Kind::Progress), 0);
    }
    EXPECT_EQ(control.State(1), sckClosed);
  }
}

TEST_F(SocketControlTest, RequestThatKeepsComingIsNotCutOffByTheClose) {
  // Not a finished GET head: the client may still be sending, so the close must not reset it
  // before it has read the answer, however the rest of its text trickles in.
  events.closeOnComplete = true;
  Client client(io, port);
  ASSERT_TRUE(Connected(1));
  client.Send("POST / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(RunUntil([&] { return events.Count(Kind::Data) == 1; }));
  control.SendData(1, "refused");
  ASSERT_TRUE(RunUntil([&] { return control.State(1) == sckClosed; }));
  client.Send(Pattern(200 * 1024));  // arrives after the close
  Settle();
  client.StartReading();
  ASSERT_TRUE(RunUntil([&] { return client.ended; }));
  EXPECT_EQ(client.received, "refused");
  EXPECT_EQ(client.endError, asio::error::eof) << client.endError.message();
}

}  // namespace
}  // namespace tallowmere
