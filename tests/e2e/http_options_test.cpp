// The optional options file options/http.dat on the real binary: without it, or with only its
// defaults, the server answers and logs exactly as it did before the file existed; a bad value
// ends a start like any bad value, and a reload that finds one goes on with what it had.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

/// The fatal text every refused http.dat gives at a start.
constexpr std::string_view kInvalidHttpFile =
    "Fatal Error.  The file \"options\\http.dat\" holds an invalid value; Program Closing.\n";

/// One request of each kind of answer; what the server sends for them must not change.
const std::vector<std::string> kRequests = {
    Get("/hello.txt"),
    Get("/hello.txt", "Host: default.invalid\r\nRange: bytes=2-5\r\n"),
    Get("/missing.txt"),
    Get("/docs"),
    Get("/docs/"),
    Get("/?WS=Folder.gif"),
    "POST / HTTP/1.0\r\n\r\n",
    "GET /hello.txt HTTP/1.1\r\nHost: default.invalid\r\nConnection: keep-alive\r\n\r\n",
};

TEST(HttpOptionsFile, AbsentEmptyOrDefaultGivesTodaysBytesOnTheWireAndInTheLogs) {
  // Its lines are compared in the order one loop writes them; on several loops each connection
  // lands where the kernel puts it, and the slots and the order of lines differ from run to run.
  if (std::getenv("TALLOWMERE_E2E_WORKERS") != nullptr) {
    GTEST_SKIP() << "compares the lines of a single loop in order";
  }
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  site.Write("www/docs/a.txt", "a");
  const std::optional<std::string> files[] = {
      std::nullopt, "", "\r\n", "keepalive,0\r\nipv6,0\r\naccesslog,0\r\n"};
  std::vector<std::string> firstAnswers;
  std::string firstLog;
  for (const auto& file : files) {
    SCOPED_TRACE(file ? "\"" + *file + "\"" : "absent");
    site.Remove("options/http.dat");
    if (file) site.Write("options/http.dat", *file);
    site.Remove("logs/main.log");

    ServerProcess proc(site);
    ASSERT_TRUE(proc.WaitServing(site.Port()));
    std::vector<std::string> answers;
    for (const auto& request : kRequests) answers.push_back(Exchange(site.Port(), request));
    StopCleanly(proc);
    const std::string log = site.Read("logs/main.log");
    EXPECT_FALSE(site.Exists("logs/access.log"));

    if (!file) {
      firstAnswers = answers;
      firstLog = log;
      ASSERT_EQ(answers.front().substr(0, 16), "HTTP/1.0 200 Ok\r") << answers.front();
    } else {
      EXPECT_EQ(answers, firstAnswers);
      EXPECT_EQ(log, firstLog);
    }
  }
}

TEST(HttpOptionsFile, EachInvalidValueEndsTheStartWithStatusOne) {
  const char* const texts[] = {
      "keepalive,3601\r\n", "keepalive,-1\r\n", "keepalive,five\r\n", "keepalive,1.5\r\n",
      "ipv6,2\r\n",         "accesslog,on\r\n", "keepalive\r\n",      "keep-alive,5\r\n",
      "compress,3\r\n",   "cache,31536001\r\n", "cache,-5\r\n",    "dotfiles,2\r\n",
      "followlinks,on\r\n", "header,NoColon\r\n", "header,\"X-A: 1\r\nX-B: 2\"\r\n",
      "tls,65536\r\n",      "redirect,2\r\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    SiteDir site;
    site.Write("options/http.dat", text);
    ServerProcess proc(site);
    EXPECT_EQ(proc.WaitExit(), std::optional<int>(1));
    proc.WaitForStderr(kNeverPrinted, 5s);  // returns once the process's output has all come
    EXPECT_EQ(proc.Stderr(), kInvalidHttpFile);
    EXPECT_EQ(proc.Stdout(), "") << "no load completed, so no console line";
  }
}

TEST(HttpOptionsFile, AReloadThatFindsAnInvalidValueLogsItAndGoesOnServing) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  site.Write("options/http.dat", "keepalive,5\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string before = Exchange(site.Port(), Get("/hello.txt"));

  site.Write("options/http.dat", "keepalive,5000\r\n");
  site.Write("options/404.dat", "HTTP/1.0 404 Not Found\r\n\r\nafter the reload");
  ASSERT_TRUE(proc.Reload());
  const std::string refused =
      "The file \"options\\x5Chttp.dat\" holds an invalid value (keepalive,5000: not a whole number "
      "from 0 to 3600); the previous settings stay\r\n";
  const std::string log = site.Read("logs/main.log");
  EXPECT_EQ(Count(log, refused), 1u) << log;
  EXPECT_NE(log.find(refused + "Creating Sockets.\r\n"), std::string::npos)
      << "logged in its place in the load";

  EXPECT_TRUE(proc.Running());
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt")), before);
  EXPECT_EQ(Exchange(site.Port(), Get("/missing.txt")),
            "HTTP/1.0 404 Not Found\r\n\r\nafter the reload")
      << "the other files were loaded as ever";
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
