// Rotating the server log the two documented ways (move it and send SIGHUP, or copy and
// truncate), and logs that meet a full file system: they hold whole lines only, before and after.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace {

TEST(LogRotation, AMovedHeldLogIsReopenedBySighupAndACopyTruncatedOneKeepsGrowing) {
  e2e::SiteDir site;
  site.Write("options/loginfo.dat", "1,1,0\r\n");
  site.Write("www/a.txt", "a");
  e2e::ServerProcess server(site);
  ASSERT_TRUE(server.WaitServing(site.Port()));
  ASSERT_NE(e2e::Exchange(site.Port(), "GET /a.txt HTTP/1.0\r\n\r\n").find("\r\n\r\na"), std::string::npos);

  // Moved: the held descriptor follows the file; SIGHUP opens a fresh main.log.
  std::filesystem::rename(site.Root() / "logs/main.log", site.Root() / "logs/main.log.1");
  ASSERT_TRUE(server.Reload());
  ASSERT_FALSE(e2e::Exchange(site.Port(), "GET /a.txt HTTP/1.0\r\n\r\n").empty());

  // Copied and truncated: lines go on at the new end, with no gap of zeros before them.
  std::filesystem::resize_file(site.Root() / "logs/main.log", 0);
  ASSERT_FALSE(e2e::Exchange(site.Port(), "GET /a.txt HTTP/1.0\r\n\r\n").empty());

  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
  const std::string moved = site.Read("logs/main.log.1");
  const std::string fresh = site.Read("logs/main.log");
  EXPECT_EQ(e2e::Count(moved, "Bootstrapped Load Completed.\r\n"), 1u);
  // The readiness probe and the first request.
  EXPECT_EQ(e2e::Count(moved, "Incomming request from 127.0.0.1 on socket"), 2u);
  EXPECT_EQ(fresh.find('\0'), std::string::npos);
  EXPECT_EQ(fresh.rfind("Incomming request from 127.0.0.1 on socket", 0), 0u) << fresh;
  EXPECT_EQ(e2e::Count(fresh, "\r\n"), 1u);
  EXPECT_EQ(server.Stderr(), "");
}

/// Whether every line of `text` (ended by `end`) is a line `whole` matches, the last one ended too.
::testing::AssertionResult OnlyWholeLines(const std::string& text, const std::string& end,
                                          const std::regex& whole) {
  if (!text.empty() && !text.ends_with(end)) {
    return ::testing::AssertionFailure() << "ends in a partial line: ..."
                                         << text.substr(text.size() > 80 ? text.size() - 80 : 0);
  }
  std::size_t start = 0;
  for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, start)) {
    const std::string line = text.substr(start, at - start);
    if (!std::regex_match(line, whole)) return ::testing::AssertionFailure() << "line: " << line;
    start = at + end.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(LogFiles, AFullFileSystemLeavesOnlyWholeLinesAndLaterLinesStartOnTheirOwn) {
  e2e::SiteDir site;
  site.Write("options/loginfo.dat", "1,0,0\r\n");
  site.Write("options/http.dat", "accesslog,1\r\n");
  site.Write("www/a.txt", "a");
  // The size limit stands for a file system that fills up: a write past it is cut short, then
  // refused, just as on a full disk.
  e2e::ServerProcess server("/usr/bin/prlimit", site,
                            {"--fsize=49152", TALLOWMERE_BINARY, "--no-window"});
  ASSERT_TRUE(server.WaitServing(site.Port()));
  const auto ask = [&site](int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(e2e::Exchange(site.Port(), "GET /a.txt HTTP/1.0\r\n\r\n").ends_with("\r\n\r\na"))
          << "request " << i;
    }
  };
  ask(1500);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the access log's tick

  const std::regex access(R"(127\.0\.0\.1 - - \[[^\]]+\] "GET /a\.txt HTTP/1\.0" 200 1 "-" "-")");
  const std::regex main(R"(Incomming request from 127\.0\.0\.1 on socket \d+|[A-Z][^\r\n]*)");
  const std::string fullAccess = site.Read("logs/access.log");
  const std::string fullMain = site.Read("logs/main.log");
  EXPECT_GT(fullAccess.size(), 40000u) << "the access log never met the limit";
  EXPECT_TRUE(OnlyWholeLines(fullAccess, "\n", access));
  EXPECT_TRUE(OnlyWholeLines(fullMain, "\r\n", main));

  // Space comes back: the next lines begin lines of their own.
  std::filesystem::resize_file(site.Root() / "logs/access.log", 0);
  std::filesystem::resize_file(site.Root() / "logs/main.log", 0);
  ask(100);
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0) << server.Stderr();
  const std::string laterAccess = site.Read("logs/access.log");
  const std::string laterMain = site.Read("logs/main.log");
  EXPECT_TRUE(OnlyWholeLines(laterAccess, "\n", access));
  EXPECT_TRUE(OnlyWholeLines(laterMain, "\r\n", main));
  EXPECT_EQ(e2e::Count(laterAccess, "\n"), 100u);
  EXPECT_EQ(e2e::Count(laterMain, "Incomming request from"), 100u);
}

}  // namespace
