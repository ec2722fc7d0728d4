// Clients that try to starve the pool or the descriptors, against the real binary: a flood of
// connections that each leave bytes unread, kept connections that go idle while someone waits,
// and kept connections that trickle their requests to hold their slots. What must hold: the
// server's descriptors stay near its pool, and a client that waits gets a slot soon.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A connection to 127.0.0.1:port made without waiting more than `timeout`; -1 when it was not.
int ConnectWithin(int port, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || ::poll(&ready, 1, static_cast<int>(timeout.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

/// Lets this test process hold as many descriptors as it may; how many connections it may then
/// hold at once, a few hundred kept back for the rest of the test.
std::size_t RaiseOwnDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);  // the flood is then only smaller
    (void)::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur > 300 ? std::min<std::size_t>(limit.rlim_cur - 300, 15000) : 0;
}

TEST(Starvation, AFloodOfConnectionsLeavingBytesUnreadHoldsNoMoreThanThePoolAndItsClosers) {
  SiteDir site;
  site.Write("options/sockets.dat", "16\r\n");
  site.Write("options/loginfo.dat", "0,0,0\r\n");
  site.Write("www/hello.txt", kHelloBody);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int quiet = DescriptorCount(proc.Pid());
  ASSERT_GT(quiet, 0);
  const std::size_t holdable = RaiseOwnDescriptorLimit();
  ASSERT_GT(holdable, 700u) << "this process may not hold enough connections for a flood";

  // One process opens connections as fast as it can, sends a small request on each, and on every
  // other one a second request that the server never answers (so that it cannot be closed
  // without a linger), and keeps each open for three seconds.
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread flood([&] {
    const std::string request = Get("/hello.txt");
    const std::string more = request;  // one answer per connection: the second is dropped
    std::deque<std::pair<Clock::time_point, int>> held;
    const auto end = Clock::now() + 4s;
    while (!stop && Clock::now() < end) {
      while (!held.empty() && (Clock::now() - held.front().first > 3s || held.size() >= holdable)) {
        ::close(held.front().second);
        held.pop_front();
      }
      const int fd = ConnectWithin(site.Port(), 100ms);
      if (fd < 0) continue;
      // A send that fails leaves a connection that still counts.
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (opened % 2 == 1) (void)::send(fd, more.data(), more.size(), MSG_NOSIGNAL);
      held.emplace_back(Clock::now(), fd);
      ++opened;
    }
    for (const auto& [since, fd] : held) ::close(fd);
  });

  int most = quiet;
  double slowest = 0;
  int probes = 0;
  const auto start = Clock::now();
  auto nextProbe = start;
  while (Since(start) < 4.0) {
    most = std::max(most, DescriptorCount(proc.Pid()));
    if (Clock::now() >= nextProbe) {
      const auto asked = Clock::now();
      EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 10s), HelloAnswer(site))
          << "probe " << probes << " after " << Since(start) << " s";
      slowest = std::max(slowest, Since(asked));
      ++probes;
      nextProbe = Clock::now() + 200ms;
    }
    std::this_thread::sleep_for(10ms);
  }
  stop = true;
  flood.join();
  ASSERT_GT(opened.load(), 1000) << "the flood was too small to mean anything";
  // The pool's 16 slots, a file being sent on each, as many closers, and the connection waiting
  // for a slot.
  EXPECT_LE(most, quiet + 3 * 16 + 2) << "after " << opened << " flood connections";
  EXPECT_LT(slowest, 2.0) << "a probe waited that long";
  StopCleanly(proc);
}

TEST(Starvation, AClientWaitingForASlotGetsTheOneOfAKeptConnectionTheMomentItGoesIdle) {
  SiteDir site;
  site.Write("options/sockets.dat", "2\r\n");
  site.Write("options/http.dat", "keepalive,60\r\n");
  site.Write("www/hello.txt", kHelloBody);
  constexpr int64_t kBig = 20 * 1024 * 1024;
  WriteSparse(site, "www/big.bin", kBig);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // Both slots carry kept connections in the middle of a big answer.
  const std::string big = "GET /big.bin HTTP/1.1\r\nHost: default.invalid\r\n\r\n";
  Client first(site.Port());
  Client second(site.Port());
  ASSERT_TRUE(first.Send(big) && second.Send(big));
  std::string firstBuffer = ReadHead(first);
  std::string secondBuffer = ReadHead(second);
  ASSERT_TRUE(firstBuffer.starts_with("HTTP/1.1 200 Ok\r\n")) << firstBuffer.substr(0, 100);
  ASSERT_TRUE(secondBuffer.starts_with("HTTP/1.1 200 Ok\r\n")) << secondBuffer.substr(0, 100);

  Client waiting(site.Port());
  ASSERT_TRUE(waiting.Send(Get("/hello.txt")));
  EXPECT_EQ(waiting.ReadSome(500ms), "") << "answered although both slots are busy";

  // The first takes the rest of its answer, and its connection waits for a next request.
  ASSERT_TRUE(NextAnswer(first, firstBuffer, 60s)) << "the first answer did not end";
  const auto idle = Clock::now();
  EXPECT_EQ(waiting.ReadAll(10s), HelloAnswer(site));
  EXPECT_LT(Since(idle), 3.0) << "the waiting client was placed only after the idle time";
  EXPECT_TRUE(first.WaitClosed(2s)) << "the idle kept connection was not closed for it";
  StopCleanly(proc);
}

TEST(Starvation, KeptConnectionsTricklingTheirRequestsGiveTheirSlotsToAClientThatWaits) {
  SiteDir site;
  site.Write("options/sockets.dat", "2\r\n");
  site.Write("options/http.dat", "keepalive,5\r\n");
  site.Write("www/hello.txt", kHelloBody);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // Two holders, each with a request begun and one header line a second after it, as long as the
  // test lasts: within the 30 s deadline every one of their requests would end in time.
  Client one(site.Port());
  Client two(site.Port());
  ASSERT_TRUE(one.Send("GET /hello.txt HTTP/1.1\r\nHost: default.invalid\r\n"));
  ASSERT_TRUE(two.Send("GET /hello.txt HTTP/1.1\r\nHost: default.invalid\r\n"));
  std::this_thread::sleep_for(300ms);

  Client waiting(site.Port());
  ASSERT_TRUE(waiting.Send(Get("/hello.txt")));
  const auto asked = Clock::now();
  std::string answer;
  while (answer.empty() && Since(asked) < 20) {
    one.Send("X-Trickle: 1\r\n");
    two.Send("X-Trickle: 2\r\n");
    answer = waiting.ReadSome(1s);
  }
  answer += waiting.ReadAll(5s);
  EXPECT_EQ(CheckedDates(answer), HelloAnswer(site));
  EXPECT_LT(Since(asked), 10.0) << "the trickling holders kept their slots";
  // One of them gave its slot; it was told nothing, as a request past its deadline is.
  const bool oneClosed = one.WaitClosed(1s);
  const bool twoClosed = two.WaitClosed(1s);
  EXPECT_NE(oneClosed, twoClosed) << "one holder, and one only, gave its slot";
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
