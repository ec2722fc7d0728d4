// Rotating the server log the two documented ways: move it and send SIGHUP, or copy and truncate.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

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

}  // namespace
