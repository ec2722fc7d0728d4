// Where a request ends and what its framing fields may say, on the real binary, with and without
// persistent connections: a request ends at its first empty line whatever follows it, bare LF
// line ends are taken as line ends, and a request whose body framing the server cannot read for
// sure gets the 400 page and a close, never a body read as the next request.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

/// The two ways the server may run: one answer per connection, or persistent connections.
class RequestFraming : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    site_.Write("www/hello.txt", kHelloBody);
    if (GetParam()) site_.Write("options/http.dat", "keepalive,5\r\n");
    server_.emplace(site_);
    ASSERT_TRUE(server_->WaitServing(site_.Port()));
  }
  void TearDown() override {
    if (server_) StopCleanly(*server_);
  }

  SiteDir site_;
  std::optional<ServerProcess> server_;
};

TEST_P(RequestFraming, ARequestEndsAtItsFirstEmptyLineWhateverFollows) {
  const std::string head = "GET /hello.txt HTTP/1.0\r\nHost: default.invalid\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one byte more in the same write", head + "\r\nX"},
      {"a body of five bytes", "GET /hello.txt HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"},
      {"a second request", head + "\r\n" + head + "\r\n"},
      {"bare LF line ends", "GET /hello.txt HTTP/1.0\nHost: default.invalid\n\n"},
      {"CR LF, then a bare LF to end", head + "\n"},
      {"a bare LF, then CR LF to end", "GET /hello.txt HTTP/1.0\nHost: default.invalid\r\n\r\n"},
  };
  for (const auto& [what, request] : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(site_.Port(), request, 10s), HelloAnswer(site_)) << what;
    EXPECT_LT(Since(start), 5.0) << what << ": answered only at a deadline";
  }
}

TEST_P(RequestFraming, BodyFramingThatCannotBeReadForSureGetsThe400PageAndAClose) {
  const std::string next = "GET /hello.txt HTTP/1.1\r\nHost: default.invalid\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a blank before the colon", "Content-Length : 5\r\n"},
      {"a tab before the colon", "Content-Length\t: 5\r\n"},
      {"two different lengths", "Content-Length: 5\r\nContent-Length: 6\r\n"},
      {"two lengths in one field", "Content-Length: 5, 6\r\n"},
      {"a length that is no number", "Content-Length: five\r\n"},
      {"a negative length", "Content-Length: -5\r\n"},
      {"a folded length", "Content-Length:\r\n 5\r\n"},
      {"a folded value of another field", "X-Note: one\r\n\ttwo\r\n"},
      {"a NUL in a field name", "Cont\0ent-Length: 5\r\n"s},
      {"a field line without a colon", "Content-Length 5\r\n"},
      {"an empty Transfer-Encoding", "Transfer-Encoding: \r\n"},
  };
  for (const auto& [what, field] : cases) {
    const std::string request =
        "GET /hello.txt HTTP/1.1\r\nHost: default.invalid\r\n" + field + "\r\n" + next;
    Client client(site_.Port());
    ASSERT_TRUE(client.Send(request)) << what;
    EXPECT_EQ(client.ReadAll(10s), SiteDir::kPage400) << what;
    EXPECT_TRUE(client.WaitClosed(0ms)) << what << ": the connection stayed open";
  }
  // The same length twice is one length; the request is answered as any other.
  Client same(site_.Port());
  ASSERT_TRUE(same.Send(
      "GET /hello.txt HTTP/1.0\r\nHost: default.invalid\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(same.ReadAll(10s), HelloAnswer(site_));
}

INSTANTIATE_TEST_SUITE_P(BothModes, RequestFraming, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Persistent" : "OneAnswerPerConnection";
                         });

}  // namespace
}  // namespace e2e
