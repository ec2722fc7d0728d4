// The server on several event loops (http.dat workers,K), against the real binary: one pool of
// slots whatever the loops, one configuration that a reload switches for every loop, one access
// log with one whole line per answer, and a stop that ends every loop and writes every line.
// Talks to the server over loopback only; every wait is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

/// A site on four loops with `sockets` slots and the server log on; `extra` more http.dat records.
void WriteLoopsSite(SiteDir& site, int sockets, const std::string& extra = "") {
  site.Write("options/sockets.dat", std::to_string(sockets) + "\r\n");
  site.Write("options/loginfo.dat", "1,0,0\r\n");
  site.Write("options/http.dat", "workers,4\r\n" + extra);
  site.Write("www/hello.txt", "Hello, world!\r\n");
}

/// The slot numbers of the log's "Incomming request" lines, in order.
std::vector<int> SlotsInLog(const std::string& log) {
  std::vector<int> slots;
  static const std::regex kLine("Incomming request from [0-9.]+ on socket ([0-9]+)\r\n");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator();
       ++it) {
    slots.push_back(std::stoi((*it)[1]));
  }
  return slots;
}

TEST(Workers, ThePoolIsOneWhateverTheLoopsAndItsSlotsAreUniqueAmongLiveConnections) {
  // Eight slots on four loops, and four times as many clients as slots, each asking for a big
  // file it never reads: exactly eight are answered at once, in eight distinct slots, and the
  // others wait their turn rather than pass the pool.
  SiteDir site;
  constexpr int kSlots = 8;
  WriteLoopsSite(site, kSlots);
  WriteSparse(site, "www/big.bin", 64 * 1024 * 1024);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  // The start's own probe came and went in a slot of its own before these.
  std::this_thread::sleep_for(100ms);
  const std::size_t before = site.Read("logs/main.log").size();

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4 * kSlots; ++i) {
    clients.push_back(std::make_unique<Client>(site.Port()));
    ASSERT_TRUE(clients.back()->Send(Get("/big.bin")));
  }
  int answered = 0;
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (clients[i]->ReadSome(answered < kSlots ? 2000ms : 100ms).starts_with("HTTP/1.0 200 Ok\r\n")) {
      ++answered;
    } else {
      waiting.push_back(i);
    }
  }
  EXPECT_EQ(answered, kSlots) << "the pool of eight was passed, or not filled";
  const std::vector<int> slots = SlotsInLog(site.Read("logs/main.log").substr(before));
  ASSERT_EQ(slots.size(), static_cast<std::size_t>(kSlots));
  EXPECT_EQ(std::set<int>(slots.begin(), slots.end()), (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}))
      << "each live connection in a slot of its own, numbered 1 to 8";

  // The answered ones leave: as many of the waiting ones are served, whichever loop took each.
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (std::find(waiting.begin(), waiting.end(), i) == waiting.end()) clients[i].reset();
  }
  int later = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (later < kSlots && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t& i : waiting) {
      if (i == SIZE_MAX || !clients[i]->ReadSome(20ms).starts_with("HTTP/1.0 200 Ok\r\n")) continue;
      ++later;
      i = SIZE_MAX;
    }
  }
  EXPECT_EQ(later, kSlots) << "the next eight were not all served once slots freed";
  clients.clear();
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 10s), HelloAnswer(site));
  StopCleanly(proc);
}

TEST(Workers, AReloadUnderLoadSwitchesEveryLoopBeforeItsAnswer) {
  // Clients keep asking on fresh connections, which the kernel spreads over the four loops, while
  // the MIME table changes and reloads, each reload asked on a connection of its own (so on any
  // loop). Once a reload's answer has arrived, no answer on any loop may use an older table.
  SiteDir site;
  WriteLoopsSite(site, 64);
  site.Write("www/page.qq", "page");
  const auto table = [&site](int version) {
    site.Write("options/mime.dat",
               "qq,\"text/x-v" + std::to_string(version) + "\"\r\ntxt,\"text/plain\"\r\n");
  };
  table(0);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  std::atomic<int> version{0};  // the newest table whose reload has been answered
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::atomic<int> stale{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&] {
      for (int i = 0; i < 20000 && !stop; ++i) {
        const int asked = version.load();
        const std::string answer = Exchange(site.Port(), Get("/page.qq"), 5s);
        const std::string type = FieldValue(answer, "Content-Type");
        if (!type.starts_with("text/x-v")) {
          ++wrong;
          continue;
        }
        ++answers;
        if (std::stoi(type.substr(8)) < asked) ++stale;
      }
    });
  }
  constexpr int kReloads = 8;
  for (int round = 1; round <= kReloads; ++round) {
    std::this_thread::sleep_for(100ms);
    table(round);
    const std::string reload = Exchange(site.Port(), Get("/reload-test"), 10s);
    ASSERT_NE(reload.find("RELOAD COMPLETE."), std::string::npos) << reload;
    version = round;
  }
  std::this_thread::sleep_for(200ms);
  stop = true;
  for (std::thread& t : load) t.join();
  EXPECT_GT(answers.load(), 100);
  EXPECT_EQ(stale.load(), 0) << "an answer after RELOAD COMPLETE. used an older table";
  EXPECT_EQ(wrong.load(), 0);
  StopCleanly(proc);
}

TEST(Workers, TheAccessLogHoldsOneWholeLinePerAnswerAndTheStopWritesThemAll) {
  // Eight clients on fresh connections, spread over the four loops; the stop comes right after
  // the last answer, before any loop's one-second tick: every loop's lines still reach the file,
  // each whole, none twice.
  SiteDir site;
  WriteLoopsSite(site, 64, "accesslog,1\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  constexpr int kClients = 8;
  constexpr int kEach = 250;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const std::string path = "/hello.txt?c" + std::to_string(c) + "-" + std::to_string(i);
        if (Exchange(site.Port(), Get(path), 5s) != HelloAnswer(site)) ++wrong;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  StopCleanly(proc);
  std::vector<std::string> lines;
  {
    std::istringstream text(site.Read("logs/access.log"));  // LF lines, as log tools read them
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  static const std::regex kLine(
      "127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"GET /hello\\.txt\\?(c[0-9]+-[0-9]+) HTTP/1\\.0\" 200 15 "
      "\"-\" \"-\"");
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
      ADD_FAILURE() << "not one whole line: " << line;
      continue;
    }
    EXPECT_TRUE(seen.insert(match[1]).second) << "twice: " << line;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kClients * kEach)) << "lines were lost";
}

}  // namespace
}  // namespace e2e
