// Faults against the real server: clients that leave or reset mid-transfer thousands of times,
// clients that stop reading, files that change under a transfer, a full pool, a descriptor limit
// below the pool, requests that trickle in byte by byte, and a long request of another method.
// What must hold: no leaked descriptor, bounded memory, no busy loop, and service goes on.

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// The type every .bin file is answered with.
constexpr std::string_view kBinType = "application/octet-stream";

/// CPU time (user + system) of process `pid` in clock ticks; -1 when it cannot be read.
int64_t CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  int64_t utime = -1;
  int64_t stime = -1;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) stime = std::stoll(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

/// The descriptor count once it has settled, within the time a test may wait.
int QuietDescriptorCount(pid_t pid) { return e2e::QuietDescriptorCount(pid, 10s); }

/// Raises this process's own descriptor limit to at least `wanted` (as far as the hard limit
/// allows); the limit in force.
rlim_t RaiseOwnDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  }
  return limit.rlim_cur;
}

/// Ends a connection with a reset instead of an orderly close.
void Reset(Client& client) {
  const linger abort{1, 0};
  ::setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  client.Close();
}

// ---- clients that leave ----

TEST(Faults, TenThousandClientsLeavingMidTransferLeakNothing) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  WriteSparse(site, "www/big.bin", 4 * 1024 * 1024, {{0, 'S'}});
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string request = Get("/big.bin");

  // Four ways to leave, in turn: a reset after the first bytes, a close with unread data, a
  // reset before any answer, and a half close right after the request.
  auto leave = [&](int round) {
    Client client(site.Port());
    if (!client.Connected()) return false;
    switch (round % 4) {
      case 0:
        if (!client.Send(request)) return false;
        client.ReadSome(2s);
        Reset(client);
        break;
      case 1:
        if (!client.Send(request)) return false;
        client.ReadSome(2s);
        client.Close();
        break;
      case 2:
        if (!client.Send(request.substr(0, 10))) return false;
        Reset(client);
        break;
      default:
        if (!client.Send(request)) return false;
        ::shutdown(client.Fd(), SHUT_WR);
        client.Close();
        break;
    }
    return true;
  };

  // A first thousand lets the allocator and the slot records reach their working size.
  constexpr int kWarmUp = 1000;
  constexpr int kRounds = 10000;
  int failed = 0;
  for (int round = 0; round < kWarmUp; ++round) failed += !leave(round);
  ASSERT_EQ(Exchange(site.Port(), Get("/hello.txt")), HelloAnswer(site));
  const int idle = QuietDescriptorCount(proc.Pid());
  const int64_t resident = ResidentKiB(proc.Pid());
  ASSERT_GT(idle, 0);
  ASSERT_GT(resident, 0);

  for (int round = kWarmUp; round < kRounds; ++round) failed += !leave(round);
  EXPECT_EQ(failed, 0) << "connections the server did not take";
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt")), HelloAnswer(site));
  EXPECT_EQ(SettleDescriptors(proc.Pid(), idle), idle) << "descriptors leaked";
  if (ResidentGrowthIsTheServers()) {
    EXPECT_LT(ResidentKiB(proc.Pid()) - resident, 8 * 1024) << "memory grew by more than 8 MiB";
  }
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

TEST(Faults, ClientsThatStopReadingHoldUpNobodyAndNoMemory) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  constexpr int64_t kBig = 64 * 1024 * 1024;
  WriteSparse(site, "www/big.bin", kBig);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int64_t before = ResidentKiB(proc.Pid());
  ASSERT_GT(before, 0);

  // Eight clients ask for the big file and never read past its head.
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<Client>(site.Port()));
    ASSERT_TRUE(stalled.back()->Send(Get("/big.bin")));
    ASSERT_TRUE(ReadHead(*stalled.back()).starts_with(FileHead(site, "www/big.bin", "200 Ok", kBinType, kBig)));
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 10s), HelloAnswer(site));
  }
  // Eight stalled 64 MiB transfers: the server may hold their socket buffers, not their files.
  if (ResidentGrowthIsTheServers()) {
    EXPECT_LT(ResidentKiB(proc.Pid()) - before, 48 * 1024);
  }
  stalled.clear();
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 10s), HelloAnswer(site));
  StopCleanly(proc);
}

// ---- files that change under a transfer ----

TEST(Faults, FilesChangedDuringTheirTransferSendOnlyWhatTheyHeld) {
  constexpr int64_t kSize = 64 * 1024 * 1024;
  struct Case {
    const char* name;
    void (*change)(const fs::path& file);
  };
  const Case cases[] = {
      {"truncated", [](const fs::path& file) { fs::resize_file(file, 1024 * 1024); }},
      {"deleted", [](const fs::path& file) { fs::remove(file); }},
      {"replaced by rename",
       [](const fs::path& file) {
         const fs::path fresh = file.string() + ".new";
         std::ofstream(fresh, std::ios::binary) << std::string(2 * 1024 * 1024, 'N');
         fs::rename(fresh, file);
       }},
      {"grown",
       [](const fs::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1024 * 1024, 'G');
       }},
      {"truncated to nothing", [](const fs::path& file) { fs::resize_file(file, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiteDir site;
    site.Write("www/hello.txt", "Hello, world!\r\n");
    WriteSparse(site, "www/big.bin", kSize, {{0, 'S'}, {kSize - 1, 'E'}});
    ServerProcess proc(site);
    ASSERT_TRUE(proc.WaitServing(site.Port()));

    Client client(site.Port());
    ASSERT_TRUE(client.Send(Get("/big.bin")));
    std::string received = ReadHead(client);
    const std::string head = FileHead(site, "www/big.bin", "200 Ok", kBinType, kSize);
    ASSERT_TRUE(received.starts_with(head)) << received.substr(0, 300);
    // The transfer is stalled on our unread buffers, far from the end; the file changes now.
    c.change(site.Root() / "www/big.bin");
    received += client.ReadAll(60s);
    EXPECT_TRUE(client.WaitClosed(0ms)) << "the connection must end";

    // Whatever arrived is a beginning of what the file held when the answer began.
    const std::string body = received.substr(head.size());
    EXPECT_LE(body.size(), static_cast<std::size_t>(kSize)) << "more than announced";
    // Nothing at all is a beginning too: the file may lose its bytes before the first left.
    if (!body.empty()) {
      EXPECT_EQ(body[0], 'S');
      const bool whole = body.size() == static_cast<std::size_t>(kSize);
      EXPECT_TRUE(std::all_of(body.begin() + 1, body.end() - (whole ? 1 : 0),
                              [](char b) { return b == '\0'; }))
          << "bytes the file did not hold when its answer began";
      if (whole) {
        EXPECT_EQ(body.back(), 'E');
      }
    }
    EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt")), HelloAnswer(site));
    StopCleanly(proc);
  }
}

// ---- limits ----

TEST(Faults, AFullPoolOf1023IdleClientsMakesTheNextOneWait) {
  ASSERT_GE(RaiseOwnDescriptorLimit(2200), 1100u) << "this test needs 1100 descriptors";
  SiteDir site;
  site.Write("options/sockets.dat", "1023\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int idle = QuietDescriptorCount(proc.Pid());  // the probe of WaitServing gone

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 1023; ++i) {
    clients.push_back(std::make_unique<Client>(site.Port()));
    ASSERT_TRUE(clients.back()->Connected()) << "client " << i;
  }
  // All 1023 are placed once the server holds a descriptor for each.
  EXPECT_EQ(SettleDescriptors(proc.Pid(), idle + 1023), idle + 1023);

  Client waiting(site.Port());
  ASSERT_TRUE(waiting.Send(Get("/hello.txt")));
  EXPECT_EQ(waiting.ReadSome(1500ms), "") << "answered although every slot is taken";
  clients[500]->Close();
  EXPECT_EQ(waiting.ReadAll(15s), HelloAnswer(site));
  EXPECT_TRUE(proc.Running());
  clients.clear();
  EXPECT_EQ(SettleDescriptors(proc.Pid(), idle), idle);
  StopCleanly(proc);
}

TEST(Faults, ADescriptorLimitBelowThePoolCausesNoBusyLoopAndServiceResumes) {
  SiteDir site;
  site.Write("options/sockets.dat", "200\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  // UBSan's type check of virtual calls probes memory through a pipe; with no descriptor left
  // that probe fails and the check reports a live object as invalid, so a sanitizer build cannot
  // run this test. scripts/test says which build it runs in.
  if (std::getenv("TALLOWMERE_SANITIZED") != nullptr) {
    GTEST_SKIP() << "UBSan cannot check objects once the descriptors are used up";
  }
  // The hard limit too, so the server cannot raise it back.
  ServerProcess proc("/usr/bin/prlimit", site,
                     {"--nofile=48:48", TALLOWMERE_BINARY, "--no-window"});

  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // More idle clients than descriptors: the server runs out while accepting.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 80; ++i) clients.push_back(std::make_unique<Client>(site.Port()));
  std::this_thread::sleep_for(500ms);  // lets the server reach the limit
  const int64_t cpuBefore = CpuTicks(proc.Pid());
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const int64_t cpu = CpuTicks(proc.Pid()) - cpuBefore;
  const double wallTicks = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                         wallBefore).count() * ::sysconf(_SC_CLK_TCK);
  ASSERT_GE(cpuBefore, 0);
  EXPECT_LT(static_cast<double>(cpu), 0.2 * wallTicks) << "the server spins while out of descriptors";
  EXPECT_TRUE(proc.Running());

  clients.clear();
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 20s), HelloAnswer(site));
  // Out of descriptors the log cannot be opened for its lines; saying so is all it may do.
  proc.Signal(SIGTERM);
  EXPECT_EQ(proc.WaitExit(), std::optional<int>(0));
  proc.WaitForStderr(kNeverPrinted, 5s);
  const std::string complaint = "tallowmere: cannot write logs/main.log; log lines are dropped\n";
  std::string rest = proc.Stderr();
  for (std::size_t at = rest.find(complaint); at != std::string::npos; at = rest.find(complaint))
    rest.erase(at, complaint.size());
  EXPECT_EQ(rest, "");
}

TEST(Faults, AReloadLosesNoConnectionWaitingForASlot) {
  SiteDir site;
  site.Write("options/sockets.dat", "1\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // The one slot is held; five clients wait with their requests sent.
  Client holder(site.Port());
  ASSERT_TRUE(holder.Connected());
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::make_unique<Client>(site.Port()));
    ASSERT_TRUE(waiting.back()->Send(Get("/hello.txt")));
  }
  EXPECT_EQ(waiting.front()->ReadSome(500ms), "");
  // A reload while they wait, and then the slot frees: each of them must still be answered.
  ASSERT_TRUE(proc.Reload());
  holder.Close();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(waiting[i]->ReadAll(20s), HelloAnswer(site));
  }
  StopCleanly(proc);
}

TEST(Faults, AReloadLeavesNothingOfTheConfigurationBeforeItOnceTheServerIsQuiet) {
  // A configuration holds its site folders open; the one a reload replaced must go even when no
  // request follows to take the new one.
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int before = QuietDescriptorCount(proc.Pid());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(proc.Reload());
  EXPECT_EQ(QuietDescriptorCount(proc.Pid()), before);
  StopCleanly(proc);
}

// ---- requests in odd shapes ----

TEST(Faults, ARequestSentOneBytePerWriteIsAnswered) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  struct Case {
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {Get("/hello.txt", "Host: default.invalid\r\nRange: bytes=7-\r\nUser-Agent: trickle\r\n"),
       FileHead(site, "www/hello.txt", "206 Partial Content", "text/plain", 8, "bytes 7-14/15") +
           "world!\r\n"},
      // A HEAD is not judged before its fifth character has come.
      {"HEAD /hello.txt HTTP/1.0\r\nHost: default.invalid\r\n\r\n",
       FileHead(site, "www/hello.txt", "200 Ok", "text/plain", 15)},
      {"POST /hello.txt HTTP/1.0\r\n\r\n", std::string(kPage400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(site.Port());
    const int on = 1;
    ::setsockopt(client.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string received;
    for (char byte : c.request) {
      if (!client.Send(std::string_view(&byte, 1))) break;  // a 400 may close before the end
      std::this_thread::sleep_for(1ms);  // each byte in a segment of its own
      received += client.ReadSome(0ms);
    }
    received += client.ReadAll(10s);
    EXPECT_EQ(CheckedDates(received), c.answer);
  }
  StopCleanly(proc);
}

/// Reads until the peer closes: the bytes and whether the connection was reset.
std::pair<std::string, bool> ReadUntilClosed(int fd, std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return {received, false};
    } else if (errno != EINTR && errno != EAGAIN) {
      return {received, errno == ECONNRESET};
    }
  }
  return {received, false};
}

TEST(Faults, ClientsThatNeverCloseAreLetGoAfterTheLingerTime) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  ASSERT_EQ(Exchange(site.Port(), Get("/hello.txt")), HelloAnswer(site));
  const int idle = QuietDescriptorCount(proc.Pid());
  ASSERT_GT(idle, 0);

  // Two waves a second apart, so the closers' deadlines differ: each keeps its connection open
  // after the answer, half of them still sending. Every one must get its whole answer and an
  // orderly end, and the server must let all of them go within the linger time.
  std::vector<std::unique_ptr<Client>> clients;
  for (int wave = 0; wave < 2; ++wave) {
    for (int i = 0; i < 20; ++i) {
      Client& client = *clients.emplace_back(std::make_unique<Client>(site.Port()));
      ASSERT_TRUE(client.Send(Get("/hello.txt")));
      const auto [answer, reset] = ReadUntilClosed(client.Fd(), 10s);
      EXPECT_EQ(CheckedDates(answer), HelloAnswer(site));
      EXPECT_FALSE(reset);
      if (i % 2 == 0) client.Send("more bytes after the answer");
    }
    if (wave == 0) std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(SettleDescriptors(proc.Pid(), idle, 6s), idle) << "lingering connections were kept";
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt")), HelloAnswer(site));
  StopCleanly(proc);
}

TEST(Faults, ALongRequestOfAnotherMethodGetsItsWholeAnswerWithoutAReset) {
  SiteDir site;
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  std::string request = "POST /upload HTTP/1.0\r\nContent-Length: 29950\r\n\r\n";
  request += std::string(30000 - request.size(), 'p');
  // In one write and in pieces, several times: the reset, when it comes, is a race.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Client client(site.Port());
    const std::size_t piece = round % 2 == 0 ? request.size() : 1000;
    for (std::size_t at = 0; at < request.size(); at += piece) {
      if (!client.Send(std::string_view(request).substr(at, piece))) break;
    }
    const auto [answer, reset] = ReadUntilClosed(client.Fd(), 10s);
    EXPECT_EQ(answer, kPage400);
    EXPECT_FALSE(reset) << "the connection was reset under the answer";
  }
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
