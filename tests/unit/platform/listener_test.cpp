// The listener on real loopback sockets: which address and port it listens on, closing and
// listening again, the one connection it holds while no slot takes it, and the rest it takes
// when the process is out of descriptors. Every wait runs the loop until a condition holds or a
// few seconds pass; nothing here may reach past 127.0.0.0/8, and the descriptor limit a test
// lowers is always put back.

#include "platform/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "support/loop_runner.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;

using testing::RunUntil;
/// A descriptor closed at the end of its scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

/// A blocking connection to `port` at the IPv4 or IPv6 literal `address`; invalid when it was
/// refused, with errno telling why. Loopback completes it from the listen queue, before any
/// accept.
Fd ConnectTo(const char* address, uint16_t port) {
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
  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid() || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), length) != 0) {
    const int error = errno;
    Fd none;
    errno = error;
    return none;
  }
  return fd;
}

/// The bytes that have come on `fd` within a second.
std::string Receive(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 1000) != 1) return std::string();
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

/// Takes what it is offered while `take` holds, else leaves it waiting; counts every offer.
class Taker final : public Listener::Taker {
 public:
  void Offered(AcceptedConnection& waiting) override {
    ++offers;
    if (take) taken.push_back(std::move(waiting));
  }
  void ListenerFailed(std::string_view reason) override { failures.emplace_back(reason); }

  bool take = true;
  int offers = 0;
  std::vector<AcceptedConnection> taken;
  std::vector<std::string> failures;
};

class ListenerTest : public ::testing::Test {
 protected:
  /// Binds `listener` to `address` on a port the system picks and listens.
  static void Open(Listener& listener, const char* address) {
    std::string reason;
    ASSERT_TRUE(listener.Bind(address, 0, reason)) << reason;
    ASSERT_TRUE(listener.Listen(reason)) << reason;
    ASSERT_NE(listener.Port(), 0);
  }

  EventLoop loop;
  Taker taker;
  Listener listener{loop, taker};
};

TEST_F(ListenerTest, ListeningTellsTheAddressAndPortItListensOn) {
  Open(listener, "0.0.0.0");
  const uint16_t port = listener.Port();
  // A port is listened on at one address: IPv4 everywhere and the dual stack differ.
  EXPECT_TRUE(listener.Listening("0.0.0.0", port));
  EXPECT_FALSE(listener.Listening("::", port));
  EXPECT_FALSE(listener.Listening("127.0.0.1", port));
  EXPECT_FALSE(listener.Listening("0.0.0.0", port + 1));
  EXPECT_FALSE(listener.Listening("not an address", port));

  if (Listener::DualStackAvailable()) {
    Listener both(loop, taker);
    Open(both, "::");
    EXPECT_TRUE(both.Listening("::", both.Port()));
    EXPECT_FALSE(both.Listening("0.0.0.0", both.Port()));
  }

  listener.Close();
  EXPECT_FALSE(listener.Listening("0.0.0.0", port));
}

TEST_F(ListenerTest, OnlyIPLiteralsAndPortsInRangeAreBound) {
  const struct {
    const char* address;
    int32_t port;
    std::string reason;
  } cases[] = {
      {"localhost", 0, "localhost is not an IP address"},
      {"127.0.0.256", 0, "127.0.0.256 is not an IP address"},
      {"::1::", 0, "::1:: is not an IP address"},
      {"", 0, " is not an IP address"},
      {"127.0.0.1", 65536, "port out of range"},
      {"127.0.0.1", -1, "port out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::string reason;
    EXPECT_FALSE(listener.Bind(c.address, c.port, reason));
    EXPECT_EQ(reason, c.reason);
    std::string again;
    EXPECT_FALSE(listener.Listen(again)) << "listened on what was never bound";
    EXPECT_FALSE(again.empty());
  }
}

TEST_F(ListenerTest, ItBindsOnlyTheAddressItIsGiven) {
  // All of 127/8 is this machine, so a listener on 127.0.0.2 is reachable there and only there.
  Open(listener, "127.0.0.2");
  EXPECT_TRUE(ConnectTo("127.0.0.2", listener.Port()).Valid());
  const Fd elsewhere = ConnectTo("127.0.0.1", listener.Port());
  const int error = errno;
  EXPECT_FALSE(elsewhere.Valid());
  EXPECT_EQ(error, ECONNREFUSED) << std::strerror(error);
}

TEST_F(ListenerTest, AClosedListenerRefusesAndListensAgainOnTheSamePortWhichNoOtherTakes) {
  Open(listener, "127.0.0.1");
  const uint16_t port = listener.Port();
  listener.Close();
  listener.Close();  // twice is harmless
  const Fd refused = ConnectTo("127.0.0.1", port);
  const int error = errno;
  EXPECT_FALSE(refused.Valid());
  EXPECT_EQ(error, ECONNREFUSED) << std::strerror(error);

  std::string reason;
  ASSERT_TRUE(listener.Listen(reason)) << reason;
  EXPECT_EQ(listener.Port(), port);
  EXPECT_TRUE(listener.Listening("127.0.0.1", port));
  Fd client = ConnectTo("127.0.0.1", port);
  ASSERT_TRUE(client.Valid());
  ASSERT_TRUE(RunUntil(loop, [&] { return taker.taken.size() == 1; }));

  Taker otherTaker;
  Listener other(loop, otherTaker);
  EXPECT_FALSE(other.Bind("127.0.0.1", port, reason));
  EXPECT_EQ(reason, std::error_code(EADDRINUSE, std::system_category()).message());
  EXPECT_TRUE(taker.failures.empty());
}

TEST_F(ListenerTest, AConnectionNoSlotTakesWaitsAloneAndIsOfferedAgainSoon) {
  Open(listener, "127.0.0.1");
  taker.take = false;
  // Both are in the listen queue when the listener wakes: while one waits no other is
  // accepted, so the listener never holds more than that one, and never drops it for another.
  Fd first = ConnectTo("127.0.0.1", listener.Port());
  ASSERT_TRUE(first.Valid());
  Fd second = ConnectTo("127.0.0.1", listener.Port());
  ASSERT_TRUE(second.Valid());
  ASSERT_EQ(::send(first.Get(), "first", 5, MSG_NOSIGNAL), 5);
  ASSERT_EQ(::send(second.Get(), "second", 6, MSG_NOSIGNAL), 6);
  ASSERT_TRUE(RunUntil(loop, [&] { return taker.offers == 1; }));
  EXPECT_TRUE(listener.Waiting());
  RunUntil(loop, [] { return false; }, 100ms);
  EXPECT_EQ(taker.offers, 1);

  taker.take = true;
  listener.OfferAgainSoon();
  listener.OfferAgainSoon();  // a second call before the offer adds nothing
  EXPECT_EQ(taker.offers, 1) << "offered inside OfferAgainSoon";
  ASSERT_TRUE(RunUntil(loop, [&] { return taker.taken.size() == 2; }));
  EXPECT_EQ(taker.offers, 3);
  EXPECT_FALSE(listener.Waiting());
  // The one that waited is the first client, and accepting went on with the second.
  EXPECT_EQ(Receive(taker.taken[0].Release()), "first");
  EXPECT_EQ(Receive(taker.taken[1].Release()), "second");

  // With nothing waiting there is nothing to offer.
  listener.OfferAgainSoon();
  RunUntil(loop, [] { return false; }, 20ms);
  EXPECT_EQ(taker.offers, 3);
}

/// The CPU time this thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(ListenerTest, OutOfDescriptorsItRestsAndAcceptsOnceOneIsFreeAgain) {
  // UBSan's type check of virtual calls probes memory through a pipe; with no descriptor left
  // that probe fails and the check reports a live object as invalid (scripts/test says which
  // build runs with TALLOWMERE_SANITIZED).
  if (std::getenv("TALLOWMERE_SANITIZED") != nullptr) {
    GTEST_SKIP() << "UBSan cannot check objects once the descriptors are used up";
  }
  Open(listener, "127.0.0.1");
  Fd client = ConnectTo("127.0.0.1", listener.Port());
  ASSERT_TRUE(client.Valid());

  // The limit drops to the lowest free descriptor, so the next accept has none to take.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowestFree = ::dup(client.Get());
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  struct Restore {
    const rlimit& limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};

  // The loop idles for about a second: a listener that retried at once would spin all of it.
  loop.EverySecond([&] { loop.Stop(); });
  const auto cpuBefore = ThreadCpuTime();
  loop.Run();
  const auto spent = ThreadCpuTime() - cpuBefore;
  loop.EverySecond([] {});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(taker.offers, 0);
  EXPECT_LT(spent, 300ms) << "the listener kept retrying instead of resting";
  EXPECT_TRUE(taker.failures.empty()) << "running out of descriptors is no failure";

  // With a descriptor free again, the rest ends and the waiting client is accepted.
  EXPECT_TRUE(RunUntil(loop, [&] { return taker.taken.size() == 1; }));
  EXPECT_TRUE(taker.failures.empty());
}

TEST_F(ListenerTest, SharedListenersSplitOnePortAndAListenerSwitchesToANewOneWithoutAGap) {
  // Three sockets sharing a port the system picked: one port for all, which a socket that does
  // not share it cannot take, and which another group is refused.
  std::string reason;
  std::vector<ListeningSocket> sockets = OpenSharedListeners("127.0.0.1", 0, 3, false, reason);
  ASSERT_EQ(sockets.size(), 3u) << reason;
  Taker other;
  Listener first(loop, taker);
  ASSERT_TRUE(first.Adopt(std::move(sockets[0]), "127.0.0.1", reason)) << reason;
  const uint16_t port = first.Port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(first.Listening("127.0.0.1", port));
  Listener plain(loop, other);
  EXPECT_FALSE(plain.Bind("127.0.0.1", port, reason)) << "a socket that does not share the port";
  EXPECT_TRUE(OpenSharedListeners("127.0.0.1", port, 2, false, reason).empty())
      << "a second group joined the port";
  EXPECT_FALSE(reason.empty());

  // The listener moves to a new port: connections there are offered to it, the old port closes.
  reason.clear();
  std::vector<ListeningSocket> moved = OpenSharedListeners("127.0.0.1", 0, 1, false, reason);
  ASSERT_EQ(moved.size(), 1u) << reason;
  ASSERT_TRUE(first.Adopt(std::move(moved[0]), "127.0.0.1", reason)) << reason;
  const uint16_t next = first.Port();
  EXPECT_NE(next, port);
  EXPECT_TRUE(first.Listening("127.0.0.1", next));
  EXPECT_FALSE(first.Listening("127.0.0.1", port));
  Fd client = ConnectTo("127.0.0.1", next);
  ASSERT_TRUE(client.Valid()) << std::strerror(errno);
  EXPECT_TRUE(RunUntil(loop, [&] { return taker.taken.size() == 1; }));
  // The old port's other two sockets still listen (they were never adopted); once they go, it
  // takes no one.
  sockets.clear();
  EXPECT_FALSE(ConnectTo("127.0.0.1", port).Valid());
}

}  // namespace
}  // namespace tallowmere
