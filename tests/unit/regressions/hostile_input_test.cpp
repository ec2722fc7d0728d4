// Hostile inputs that once got through, or that the fuzzers and the attack corpus showed to need
// a guard, kept as cases so they stay fixed. Each case names what it protects.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/request_text.h"
#include "support/server_fixture.h"

namespace tallowmere {
namespace {

using namespace std::string_literals;
using testing::ServerFixture;

/// The head of `answer`: everything before the empty line.
std::string HeadOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n")); }

/// Whether `text` holds a control byte other than the CR LF pairs that end head lines.
bool HoldsControlByte(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool lineEnd = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                         (c == '\n' && i > 0 && text[i - 1] == '\r');
    if ((c < 0x20 && !lineEnd) || c == 0x7f) return true;
  }
  return false;
}

// The redirect echoes the Host value into its Location line. Line ends cannot get there (the
// value stops at them), but other control bytes (ESC, BEL, DEL, NUL) went into the head as sent:
// a head line may carry no control byte but a tab.
TEST(HostileInput, RedirectHeadCarriesNoControlByteOfTheHost) {
  ServerFixture f;
  f.folder.Write("www/docs/readme.txt", "docs");
  // (A NUL makes the whole request one that cannot be read for sure: the 400 page.)
  const std::string hosts[] = {"a\x1b[2Jb"s, "a\x07" "b"s, "a\x7f" "b"s, "a\x01\x02" "b"s};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(::testing::PrintToString(host));
    const std::string answer = f.Exchange("GET /docs HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
    ASSERT_TRUE(answer.starts_with("HTTP/1.0 302 Redirected\r\n")) << answer;
    EXPECT_FALSE(HoldsControlByte(HeadOf(answer))) << ::testing::PrintToString(HeadOf(answer));
  }
}

// The local-path fuzzer's first crash input: a mapped name longer than the file system allows
// (stat gives ENAMETOOLONG). It broke only the fuzzer's own check; the server must keep
// answering such names with the not-found text.
TEST(HostileInput, OverlongNamesResolveToNothing) {
  ServerFixture f;
  const std::string request = "GET /a" + std::string(300, '\xd0') + " HTTP/1.0\r\n\r\n";
  EXPECT_EQ(f.Exchange(request), "HTTP/1.0 404 Not Found\r\n\r\nmissing");
  const std::string deep = "GET /" + std::string(5000, 'x') + "/" + std::string(300, 'y') +
                           " HTTP/1.0\r\n\r\n";
  EXPECT_EQ(f.Exchange(deep), "HTTP/1.0 404 Not Found\r\n\r\nmissing");
}

// Escapes that decode to dots next to literal dots and to either slash never leave two dots in
// a row, whatever the mix (cases kept from the traversal corpus).
TEST(HostileInput, DecodedDotsNeverStandTwoInARow) {
  const char* targets[] = {
      "/%2e%2e/x", "/.%2e/x", "/%2e./x", "/%2e%2e%2e%2e/x", "/..%2e/x", "/%2e%2e%2fx",
      "/%2e%2e%5cx", "/.%2E%2e./x", "/a.%2e%2e.b/x",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const std::string local = RequestToLocalPath("GET "s + target + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(local.find(".."), std::string::npos) << local;
  }
}

}  // namespace
}  // namespace tallowmere
