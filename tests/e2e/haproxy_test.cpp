// Two instances of the real binary behind Debian's HAProxy on loopback, with the example
// configuration of packaging/haproxy-example.cfg (its three ports swapped for free ones): round
// robin reaches both instances, and stopping one leaves the site up.
//
// Needs: haproxy. Skips when it is missing.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The shipped example configuration, as a file.
fs::path ExampleConfig() {
  return fs::path(TALLOWMERE_SOURCE_DIR) / "packaging" / "haproxy-example.cfg";
}

/// Replaces the one occurrence of `from` in `text` by `to`; anything but exactly one fails the
/// test, so an edit of the example that this test no longer follows shows up here.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "the example no longer holds " << from;
  ASSERT_EQ(text.find(from, at + 1), std::string::npos) << "the example holds " << from << " twice";
  text.replace(at, from.size(), to);
}

/// The body of a whole HTTP answer when its status is 200, else a text that says what came.
std::string BodyOf200(const std::string& answer) {
  const size_t line_end = answer.find("\r\n");
  const size_t head_end = answer.find("\r\n\r\n");
  if (line_end == std::string::npos || head_end == std::string::npos) return "<no answer>";
  const std::string status = answer.substr(0, line_end);
  if (status.find(" 200 ") == std::string::npos) return "<" + status + ">";
  return answer.substr(head_end + 4);
}

TEST(LoadBalancer, ShippedExampleConfigurationIsValid) {
  const auto haproxy = FindOnPath("haproxy");
  if (!haproxy) GTEST_SKIP() << "haproxy is not installed";
  SiteDir scratch;  // only a working directory for the check
  const ToolRun check = RunTool(*haproxy, scratch, {"-c", "-f", ExampleConfig().string()}, 20s);
  EXPECT_EQ(check.exit, 0);
  EXPECT_NE((check.out + check.err).find("Configuration file is valid"), std::string::npos)
      << check.out << check.err;
}

TEST(LoadBalancer, RoundRobinReachesBothInstancesAndOneStoppingLeavesTheSiteUp) {
  const auto haproxy = FindOnPath("haproxy");
  if (!haproxy) GTEST_SKIP() << "haproxy is not installed";

  // Two instances with the same file, each telling its name.
  SiteDir one_site;
  SiteDir two_site;
  one_site.Write("www/who.txt", "one");
  two_site.Write("www/who.txt", "two");
  std::optional<ServerProcess> one(std::in_place, one_site);
  ServerProcess two(two_site);
  ASSERT_TRUE(one->WaitServing(one_site.Port()));
  ASSERT_TRUE(two.WaitServing(two_site.Port()));

  const int front = FreePort();
  std::string config = ReadFileBytes(ExampleConfig());
  ASSERT_FALSE(config.empty()) << "cannot read " << ExampleConfig();
  ReplaceOnce(config, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(front));
  ReplaceOnce(config, "127.0.0.1:8081", "127.0.0.1:" + std::to_string(one_site.Port()));
  ReplaceOnce(config, "127.0.0.1:8082", "127.0.0.1:" + std::to_string(two_site.Port()));
  one_site.Write("haproxy.cfg", config);
  // -db: in the foreground, so the harness holds its pid and ends it with the test.
  ServerProcess balancer(*haproxy, one_site,
                         {"-db", "-f", (one_site.Root() / "haproxy.cfg").string()});
  ASSERT_TRUE(balancer.WaitListening(front)) << balancer.Stderr();

  const std::string request = "GET /who.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const int kRounds = 6;

  // Round robin: both instances answer, about every other request each.
  std::map<std::string, int> answers;
  for (int i = 0; i < kRounds; ++i) ++answers[BodyOf200(Exchange(front, request))];
  EXPECT_GE(answers["one"], 2);
  EXPECT_GE(answers["two"], 2);
  EXPECT_EQ(answers["one"] + answers["two"], kRounds) << "some answers were neither";
  // Each instance logged the connections it was given (health checks add their own).
  EXPECT_GE(Count(one_site.Read("logs/main.log"), "Incomming request"), 2u);
  EXPECT_GE(Count(two_site.Read("logs/main.log"), "Incomming request"), 2u);

  // One instance stops: every request is still answered, by the other.
  one->Signal(SIGTERM);
  ASSERT_EQ(one->WaitExit(), 0);
  EXPECT_EQ(one->Stderr(), "");
  one.reset();
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("request " + std::to_string(i) + " after the stop");
    EXPECT_EQ(BodyOf200(Exchange(front, request)), "two");
  }
  EXPECT_TRUE(balancer.Running()) << balancer.Stderr();
  EXPECT_EQ(two.Stderr(), "");
}

}  // namespace
}  // namespace e2e
