// Clients that try to take the server down, against the real binary: junk and second requests
// after a request, requests that trickle or never come, peers that leave at once, pools that
// fill and grow, reloads, half-closes, and a process short of descriptors. What must hold: one
// answer per connection, bounded memory, no slot held past its deadline, and service goes on.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t kBig = 20 * 1024 * 1024;
/// The head of the answer to GET /big.bin, a sparse file of kBig bytes.
std::string BigHead(const SiteDir& site) {
  return FileHead(site, "www/big.bin", "200 Ok", "application/octet-stream", kBig);
}

TEST(Hostile, JunkAndSecondRequestsAfterARequestAreDroppedAndHoldNoMemory) {
  SiteDir site;
  WriteSparse(site, "www/big.bin", kBig);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  Client client(site.Port());
  ASSERT_TRUE(client.Send(Get("/big.bin")));
  std::string received = ReadHead(client);
  ASSERT_TRUE(received.starts_with(BigHead(site))) << received.substr(0, 200);
  const int64_t resident = ResidentKiB(proc.Pid());
  ASSERT_GT(resident, 0);
  // 16 MiB of junk and complete requests while the answer is not read: each arrival once queued
  // another Page400 (or a second answer) without bound.
  std::string junk;
  while (junk.size() < 64 * 1024) junk += "GET /big.bin HTTP/1.0\r\n\r\nnot a request\r\n\r\n";
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(client.Send(junk)) << "write " << i;
  if (ResidentGrowthIsTheServers()) {
    EXPECT_LT(ResidentKiB(proc.Pid()) - resident, 8 * 1024) << "memory grew by more than 8 MiB";
  }

  const std::string rest = client.ReadAll(60s);
  received += rest;
  EXPECT_EQ(received.size(), BigHead(site).size() + static_cast<std::size_t>(kBig));
  EXPECT_EQ(received.find("HTTP/1.0", 1), std::string::npos) << "a second answer was sent";
  StopCleanly(proc);
}

TEST(Hostile, ARequestNotCompleteIn30SecondsIsClosedAndAReloadChangesNothing) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const auto start = Clock::now();
  Client trickler(site.Port());
  Client idle(site.Port());
  ASSERT_TRUE(trickler.Connected() && idle.Connected());
  const std::string request = Get("/hello.txt");
  std::optional<double> tricklerClosed;
  std::optional<double> idleClosed;
  bool reloaded = false;
  for (std::size_t sent = 0; Since(start) < 45 && !(tricklerClosed && idleClosed);) {
    if (!reloaded && Since(start) > 5) {
      ASSERT_TRUE(proc.Reload());  // once every live countdown stopped here for good
      reloaded = true;
    }
    // A byte every two seconds keeps the idle countdown from ever running out.
    if (!tricklerClosed && sent + 1 < request.size()) trickler.Send(request.substr(sent++, 1));
    if (!tricklerClosed && trickler.WaitClosed(1s)) tricklerClosed = Since(start);
    if (!idleClosed && idle.WaitClosed(1s)) idleClosed = Since(start);
  }
  ASSERT_TRUE(tricklerClosed) << "the trickling client still holds its slot";
  ASSERT_TRUE(idleClosed) << "the idle client still holds its slot";
  EXPECT_GT(*tricklerClosed, 27);
  EXPECT_LT(*tricklerClosed, 35);
  EXPECT_GT(*idleClosed, 27);
  EXPECT_LT(*idleClosed, 35);
  EXPECT_EQ(trickler.ReadAll(0ms), "") << "closed without a word";
  EXPECT_EQ(Exchange(site.Port(), request), HelloAnswer(site));
  StopCleanly(proc);
}

TEST(Hostile, PeersGoneBeforeTheirAnswerFreeTheirSlotAtOnce) {
  SiteDir site;
  site.Write("options/sockets.dat", "1\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // Thirty clients that leave at once, some after a part of a request: each held the one slot
  // until the next one-second sweep, so the client after them waited for seconds.
  std::vector<std::unique_ptr<Client>> leaving;
  for (int i = 0; i < 30; ++i) {
    leaving.push_back(std::make_unique<Client>(site.Port()));
    if (i % 2 == 1) {
      ASSERT_TRUE(leaving.back()->Send("GET /hello"));
    }
    leaving.back()->Close();
  }
  const auto start = Clock::now();
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt")), HelloAnswer(site));
  EXPECT_LT(Since(start), 2.5) << "the next client waited for the sweep";
  StopCleanly(proc);
}

TEST(Hostile, AReloadThatGrowsThePoolPlacesTheWaitingClientAtOnce) {
  SiteDir site;
  site.Write("options/sockets.dat", "1\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  Client holder(site.Port());
  ASSERT_TRUE(holder.Connected());
  Client waiting(site.Port());
  ASSERT_TRUE(waiting.Send(Get("/hello.txt")));
  EXPECT_EQ(waiting.ReadSome(500ms), "") << "answered although the one slot is taken";
  site.Write("options/sockets.dat", "3\r\n");
  ASSERT_TRUE(proc.Reload());
  EXPECT_EQ(waiting.ReadAll(5s), HelloAnswer(site));
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 5s), HelloAnswer(site)) << "accepting resumed";
  EXPECT_FALSE(holder.WaitClosed(0ms)) << "the holder keeps its slot";
  StopCleanly(proc);
}

TEST(Hostile, AClientThatEndsItsSideAfterItsRequestGetsItsWholeAnswer) {
  SiteDir site;
  WriteSparse(site, "www/big.bin", kBig);
  for (int i = 0; i < 300; ++i) site.Write("www/list/entry-" + std::to_string(i) + ".txt", "x");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // As nc -N, socat and many scripts do: the request, then the end of their side.
  Client file(site.Port());
  ASSERT_TRUE(file.Send(Get("/big.bin")));
  ASSERT_EQ(::shutdown(file.Fd(), SHUT_WR), 0);
  const std::string answer = file.ReadAll(60s);
  EXPECT_EQ(answer.size(), BigHead(site).size() + static_cast<std::size_t>(kBig));
  EXPECT_TRUE(answer.starts_with(BigHead(site)));

  Client listing(site.Port());
  ASSERT_TRUE(listing.Send(Get("/list/")));
  ASSERT_EQ(::shutdown(listing.Fd(), SHUT_WR), 0);
  const std::string page = listing.ReadAll(30s);
  EXPECT_EQ(Count(page, "entry-"), 300u * 2) << "every entry, its link and its name";
  EXPECT_TRUE(page.ends_with("</BODY>\r\n</HTML>")) << page.substr(page.size() > 200 ? page.size() - 200 : 0);

  // A part of a request and then the end: nothing can follow, so nothing is answered.
  Client part(site.Port());
  ASSERT_TRUE(part.Send("GET /big.bin HTTP/1.0\r\n"));
  ASSERT_EQ(::shutdown(part.Fd(), SHUT_WR), 0);
  EXPECT_EQ(part.ReadAll(5s), "");
  EXPECT_TRUE(part.WaitClosed(0ms));
  StopCleanly(proc);
}

TEST(Hostile, TheDescriptorLimitFollowsThePoolOrTheLogSaysWhy) {
  SiteDir site;
  site.Write("options/sockets.dat", "1023\r\n");
  {
    ServerProcess proc("/usr/bin/prlimit", site,
                       {"--nofile=256:4096", TALLOWMERE_BINARY, "--no-window"});
    ASSERT_TRUE(proc.WaitServing(site.Port()));
    EXPECT_GE(OpenFilesLimit(proc.Pid()), 2 * 1023 + 64);
    StopCleanly(proc);
    EXPECT_EQ(site.Read("logs/main.log").find("Open files are limited"), std::string::npos);
  }
  {
    ServerProcess proc("/usr/bin/prlimit", site,
                       {"--nofile=512:512", TALLOWMERE_BINARY, "--no-window"});
    ASSERT_TRUE(proc.WaitServing(site.Port()));
    EXPECT_EQ(OpenFilesLimit(proc.Pid()), 512);
    StopCleanly(proc);
    EXPECT_EQ(Count(site.Read("logs/main.log"),
                    "\r\nOpen files are limited to 512; 2110 are wanted for 1023 sockets\r\n"),
              1u);
  }
}

TEST(Hostile, AFileThatCannotBeOpenedForWantOfDescriptorsIsAnswered503) {
  // UBSan's type check of virtual calls probes memory through a pipe; with no descriptor left
  // that probe fails and the check reports a live object as invalid.
  if (std::getenv("TALLOWMERE_SANITIZED") != nullptr) {
    GTEST_SKIP() << "UBSan cannot check objects once the descriptors are used up";
  }
  SiteDir site;
  site.Write("options/loginfo.dat", "0,0,0\r\n");  // no log file to open either
  site.Write("options/sockets.dat", "64\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  WriteSparse(site, "www/big.bin", kBig);
  ServerProcess proc("/usr/bin/prlimit", site, {"--nofile=40:40", TALLOWMERE_BINARY, "--no-window"});
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // Downloads that are never read hold a connection and a file each, until the next one finds
  // a connection but no descriptor for its file. Should the limit fall on an accept instead,
  // the one client that holds a connection alone leaves, which frees exactly one descriptor.
  auto single = std::make_unique<Client>(site.Port());
  std::vector<std::unique_ptr<Client>> held;
  std::string answer;
  for (int i = 0; i < 40 && answer.empty(); ++i) {
    auto client = std::make_unique<Client>(site.Port());
    ASSERT_TRUE(client->Send(Get("/big.bin")));
    std::string head = client->ReadSome(1500ms);
    if (head.empty() && single) {
      single.reset();
      head = client->ReadSome(5s);
    }
    if (head.starts_with("HTTP/1.0 200 Ok\r\n")) {
      held.push_back(std::move(client));
      continue;
    }
    answer = CheckedDates(head + client->ReadAll(5s));
  }
  EXPECT_EQ(answer,
            Dated("HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
                  "Content-Type: text/plain\r\nContent-Length: 20\r\n\r\nService Unavailable."));
  held.clear();
  single.reset();
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 20s), HelloAnswer(site)) << "service resumes";
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
