// Ordinary requests against the real server: files with their exact heads, the not-found text,
// redirects, index pages, listings, virtual hosts, byte ranges, confinement to the site folder,
// the referrer log, and big transfers that must neither stall other clients nor send what the
// file does not hold.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// The size of the big file the streaming tests send: far more than loopback buffers hold.
constexpr int64_t kBigSize = 64 * 1024 * 1024;

/// What follows the empty line that ends the head ("" when there is none).
std::string Body(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

/// Reads from `client` until it closes or `timeout` passes; appends to `received`.
void ReadToClose(Client& client, std::string& received, std::chrono::milliseconds timeout = 60s) {
  received += client.ReadAll(timeout);
}

/// Whether every byte of `text` from `from` on is a zero byte.
bool ZerosFrom(std::string_view text, std::size_t from) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [](char c) { return c == '\0'; });
}

// ---- files, not found, redirects, index pages ----

TEST(Requests, FilesNotFoundRedirectsAndIndexPages) {
  SiteDir site;
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  site.Write("www/hello.txt", "Hello, world!\r\n");
  site.Write("www/page.HTML", "<p>page</p>");
  site.Write("www/data.xyz", "no such type");
  site.Write("www/bytes.bin", allBytes);
  site.Write("www/empty.txt", "");
  site.Write("www/index.html", "root index");
  site.Write("www/docs/readme.txt", "docs");
  site.Write("www/my docs/readme.txt", "spaced");
  site.Write("www/both/index.html", "first name");
  site.Write("www/both/index.htm", "second name");
  site.Write("www/second/index.htm", "second only");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  struct Case {
    const char* request;
    std::string answer;
  };
  const Case cases[] = {
      {"/hello.txt", FileAnswer("text/plain", "Hello, world!\r\n")},
      {"/HELLO.TXT", FileAnswer("text/plain", "Hello, world!\r\n")},  // case mismatch
      {"/hello.txt?query=1", FileAnswer("text/plain", "Hello, world!\r\n")},
      {"/page.HTML", FileAnswer("text/html", "<p>page</p>")},
      {"/data.xyz", FileAnswer("application/octet-stream", "no such type")},  // last entry
      {"/bytes.bin", FileAnswer("application/octet-stream", allBytes)},
      {"/empty.txt", FileAnswer("text/plain", "")},
      {"/h%65llo.txt", FileAnswer("text/plain", "Hello, world!\r\n")},
      {"/missing.txt", std::string(kPage404)},
      {"/nofolder/hello.txt", std::string(kPage404)},
      {"/hello.txt/", std::string(kPage404)},  // a file is no folder
      {"/docs",
       "HTTP/1.0 302 Redirected\r\nLocation: http://default.invalid/docs/\r\n\r\n"
       "http://default.invalid/docs/"},
      {"/docs?x=1",
       "HTTP/1.0 302 Redirected\r\nLocation: http://default.invalid/docs/\r\n\r\n"
       "http://default.invalid/docs/"},
      {"/my%20docs",
       "HTTP/1.0 302 Redirected\r\nLocation: http://default.invalid/my%20docs/\r\n\r\n"
       "http://default.invalid/my%20docs/"},
      {"/docs/readme.txt", FileAnswer("text/plain", "docs")},
      {"/", FileAnswer("text/html", "root index")},
      {"/both/", FileAnswer("text/html", "first name")},
      {"/second/", FileAnswer("application/octet-stream", "second only")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Exchange(site.Port(), Get(c.request)), c.answer);
  }

  // Without a Host header the redirect has an empty host part.
  EXPECT_EQ(Exchange(site.Port(), "GET /docs HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 302 Redirected\r\nLocation: http:///docs/\r\n\r\nhttp:///docs/");
  StopCleanly(proc);
}

// ---- listings ----

/// One listing line for `name` as the server writes it, link target and text given escaped.
std::string ListingLine(std::string_view href, std::string_view text, bool isFile) {
  return "<BR><A HREF=\"" + std::string(href) + "\"><IMG SRC=\"/?WS=" +
         (isFile ? "Binary.gif" : "Folder.gif") + "\" BORDER=0>" + std::string(text) +
         "</A>\r\n";
}

TEST(Requests, ListingsHaveTheirExactLinesWithNamesEscaped) {
  SiteDir site;
  site.Write("www/list/a.txt", "a");
  site.Write("www/list/B.txt", "b");
  site.Write("www/list/sub/inner.txt", "inner");
  site.Write("www/list/x <&y.txt", "odd");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  const std::string entries =
      ListingLine(".", ".", false) + ListingLine("..", "..", false) +
      ListingLine("a.txt", "a.txt", true) + ListingLine("B.txt", "B.txt", true) +
      ListingLine("sub", "sub", false) +
      ListingLine("x%20%3C%26y.txt", "x &lt;&amp;y.txt", true);
  auto page = [&](std::string_view heading) {
    return "HTTP/1.0 200 Ok\r\n"
           "Connection: Closed\r\n"
           "Content-Type: Text/HTML\r\n"
           "Cache-Control: max-age = 500 seconds\r\n"
           "\r\n"
           "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: " +
           std::string(heading) + "</H1>\r\n<HR>\r\n" + entries +
           "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n</BODY>\r\n</HTML>";
  };

  struct Case {
    const char* name;
    std::string request;
    std::string heading;
  };
  const Case cases[] = {
      {"plain", Get("/list/"), "default.invalid/list/"},
      {"escapes stay as sent", Get("/l%69st/"), "default.invalid/l%69st/"},
      {"no host", "GET /list/ HTTP/1.0\r\n\r\n", "/list/"},
      {"host and path escaped", Get("/list/", "Host: a<b&\"c\r\n"), "a&lt;b&amp;&quot;c/list/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(site.Port(), c.request), page(c.heading));
  }
  StopCleanly(proc);
}

// ---- virtual hosts ----

TEST(Requests, VirtualHostsPickTheirFolderAndUnknownHostsTheDefault) {
  SiteDir site;
  // The second site's folder is an absolute path; the last entry is the default site.
  const std::string absolute = (site.Root() / "site2").string();
  site.Write("options/domains.dat", "\"one.invalid\",\"site1\"\r\n\"two.invalid\",\"" + absolute +
                                        "\"\r\n\"default.invalid\",\"www\"\r\n");
  site.Write("site1/who.txt", "one");
  site.Write("site2/who.txt", "two");
  site.Write("www/who.txt", "default");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  struct Case {
    const char* headers;
    const char* body;
  };
  const Case cases[] = {
      {"Host: one.invalid\r\n", "one"},
      {"Host: ONE.Invalid\r\n", "one"},
      {"host:one.invalid\r\n", "one"},
      {"Host: two.invalid\r\n", "two"},
      {"Host: tWo.INVALID \r\n", "two"},
      {"Host: default.invalid\r\n", "default"},
      {"Host: unknown.invalid\r\n", "default"},
      {"Host: one.invalid:8080\r\n", "default"},  // a port is part of the name
      {"", "default"},
      {"X-Host: one.invalid\r\n", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string answer = Exchange(site.Port(), Get("/who.txt", c.headers));
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 Ok\r\n")) << answer;
    EXPECT_EQ(Body(answer), c.body);
  }
  StopCleanly(proc);
}

// ---- ranges ----

TEST(Requests, RangesFollowHttp) {
  SiteDir site;
  std::string content;
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('A' + (i * 7) % 26));
  site.Write("www/r.bin", content);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();
  const std::string type = "application/octet-stream";
  auto whole = FileHead("200 Ok", type, 1000) + content;
  auto partial = [&](int64_t first, int64_t last) {
    return FileHead("206 Partial Content", type, last - first + 1,
                    "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000") +
           content.substr(static_cast<std::size_t>(first),
                          static_cast<std::size_t>(last - first + 1));
  };
  const std::string unsatisfiable =
      FileHead("416 Range Not Satisfiable", type, 0, "bytes */1000");

  struct Case {
    const char* range;  // the Range header's value, nullptr for none
    std::string answer;
  };
  const Case cases[] = {
      {nullptr, whole},
      {"bytes=0-", whole},
      {"bytes=0-10,20-30", whole},  // several ranges: the whole file
      {"items=0-10", whole},        // another unit
      {"bytes=abc", whole},
      {"bytes=", whole},
      {"bytes=100-", partial(100, 999)},
      {"bytes=100-199", partial(100, 199)},
      {"bytes=0-0", partial(0, 0)},
      {"bytes=0-499", partial(0, 499)},
      {"bytes=990-5000", partial(990, 999)},  // the end is capped at the last byte
      {"bytes=999-", partial(999, 999)},
      {"bytes=-10", partial(990, 999)},
      {"bytes=-1000", partial(0, 999)},
      {"bytes=-5000", partial(0, 999)},
      {"bytes=1000-", unsatisfiable},
      {"bytes=5000-6000", unsatisfiable},
      {"bytes=-0", unsatisfiable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no Range header");
    std::string headers = "Host: default.invalid\r\n";
    if (c.range) headers += "Range: " + std::string(c.range) + "\r\n";
    EXPECT_EQ(Exchange(site.Port(), Get("/r.bin", headers)), c.answer);
  }
  StopCleanly(proc);
}

// ---- confinement ----

TEST(Requests, TraversalNeverReachesAFileOutsideTheSite) {
  SiteDir site;
  constexpr std::string_view kCanary = "CANARY-outside-the-site";
  site.Write("canary.txt", kCanary);  // beside www/, in the working directory
  site.Write("www/match.txt", "matched by a wildcard");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  struct Case {
    const char* path;
    bool notFound;  // the answer is Page404; otherwise only the canary must stay unseen
  };
  const Case cases[] = {
      {"/../canary.txt", true},
      {"/../../canary.txt", true},
      {"/..\\canary.txt", true},
      {"/%2e%2e/canary.txt", true},
      {"/%2E%2E/canary.txt", true},
      {"/.%2e/canary.txt", true},
      {"/..%2fcanary.txt", true},
      {"/..%2Fcanary.txt", true},
      {"/%2e%2e%2fcanary.txt", true},
      {"/..%5ccanary.txt", true},
      {"/..%5Ccanary.txt", true},
      {"/%5c..%5ccanary.txt", true},
      {"/sub/..%2f..%2fcanary.txt", true},
      {"/canary.txt%00", true},
      {"/%00/../canary.txt", true},
      {"/../canary.*", true},
      {"/..%2fcanary.t%3ft", true},
      {"/../canar%2a", true},
      {"/match.*", true},  // a wildcard answers 404 even where a file matches
      {"/m%2atch.txt", true},
      {"/match.t%3Ft", true},
      {"/../", false},
      {"/%2e%2e/", false},
      {"/..%5c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string answer = Exchange(site.Port(), Get(c.path));
    EXPECT_EQ(answer.find(kCanary), std::string::npos) << answer;
    EXPECT_EQ(answer.find("canary"), std::string::npos) << "a listing of the working directory";
    if (c.notFound) {
      EXPECT_EQ(answer, kPage404);
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.0 ")) << answer;
    }
  }
  StopCleanly(proc);
}

// ---- the referrer log ----

TEST(Requests, ReferrerLogHoldsOtherSitesOnly) {
  SiteDir site;
  site.Write("options/loginfo.dat", "1,0,1\r\n");
  site.Write("www/hello.txt", "hi");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  struct Case {
    const char* path;
    const char* headers;
    const char* logged;  // the line after its date and time, nullptr for no line
  };
  const Case cases[] = {
      {"/hello.txt", "Host: default.invalid\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://DEFAULT.invalid/x/y\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: https://other.invalid/\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://other.invalid/page.html\r\n",
       "default.invalid\\www\\hello.txt   FROM   other.invalid/page.html"},
      {"/missing", "Host: default.invalid\r\nReferer: http://Other.Invalid\r\n",
       "default.invalid\\www\\missing   FROM   Other.Invalid"},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://default.invalid:80/\r\n",
       "default.invalid\\www\\hello.txt   FROM   default.invalid:80/"},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://evil.invalid/a\x1b[2J\x7f\tb\r\n",
       "default.invalid\\www\\hello.txt   FROM   evil.invalid/a\\x1B[2J\\x7F\\x09b"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string answer = Exchange(site.Port(), Get(c.path, c.headers));
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 ")) << answer;
    if (c.logged) expected.push_back(c.logged);
  }

  // The line is written before the answer, so it is there once the answer has been read.
  const std::vector<std::string> lines = Lines(site.Read("logs/refer.log"));
  ASSERT_EQ(lines.size(), expected.size()) << site.Read("logs/refer.log");
  const std::regex stamp(R"((\d\d)-(\d\d)-\d{4}:(\d\d):(\d\d):(\d\d)->(.*))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, stamp)) << lines[i];
    EXPECT_LE(std::stoi(match[1]), 12);
    EXPECT_LE(std::stoi(match[2]), 31);
    EXPECT_LE(std::stoi(match[3]), 23);
    EXPECT_EQ(match[6].str(), expected[i]);
  }
  StopCleanly(proc);
}

// ---- big transfers ----

TEST(Transfers, ASecondRequestDuringAFileIsDroppedAndTheFileArrivesWhole) {
  SiteDir site;
  WriteSparse(site, "www/big.bin", kBigSize);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  Client client(site.Port());
  const std::string request = Get("/big.bin");
  ASSERT_TRUE(client.Send(request));
  std::string received = ReadHead(client);
  const std::string head = FileHead("200 Ok", "application/octet-stream", kBigSize);
  ASSERT_TRUE(received.starts_with(head)) << received.substr(0, 300);
  // The text ends with an empty line again: once it was dispatched a second time and its answer
  // was spliced into the file's bytes. One answer per connection now: nothing else arrives.
  ASSERT_TRUE(client.Send(request));
  ASSERT_TRUE(client.Send("GET /missing HTTP/1.0\r\n\r\n"));
  ReadToClose(client, received);
  ASSERT_TRUE(client.WaitClosed(0ms)) << "the connection must end";
  EXPECT_EQ(received.size(), head.size() + static_cast<std::size_t>(kBigSize));
  EXPECT_TRUE(ZerosFrom(received, head.size())) << "only the file's bytes follow the head";
  StopCleanly(proc);
}

TEST(Transfers, ABigFileStreamsToASlowReaderWhileOthersAreAnswered) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  const std::vector<std::pair<int64_t, char>> markers = {
      {0, 'S'}, {65535, 'a'}, {65536, 'b'}, {kBigSize / 2, 'M'}, {kBigSize - 1, 'E'}};
  WriteSparse(site, "www/big.bin", kBigSize, markers);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();
  const int64_t residentBefore = ResidentKiB(proc.Pid());
  ASSERT_GT(residentBefore, 0);

  Client slow(site.Port());
  ASSERT_TRUE(slow.Send(Get("/big.bin")));
  std::string received = ReadHead(slow);
  const std::string head = FileHead("200 Ok", "application/octet-stream", kBigSize);
  ASSERT_TRUE(received.starts_with(head)) << received.substr(0, 300);

  // The slow reader takes a little between answers to others; every other answer comes whole.
  const std::string hello = FileAnswer("text/plain", "Hello, world!\r\n");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 10s), hello);
    EXPECT_EQ(Exchange(site.Port(), Get("/missing"), 10s), kPage404);
    received += slow.ReadSome(50ms);
  }
  EXPECT_TRUE(proc.Running());
  // The stalled reader holds the transfer back; the file must not pile up inside the server.
  EXPECT_LT(ResidentKiB(proc.Pid()) - residentBefore, 40 * 1024)
      << "the server holds much of the 64 MiB file in memory";

  ReadToClose(slow, received);
  ASSERT_EQ(received.size(), head.size() + kBigSize) << "the body must arrive whole";
  std::string body = received.substr(head.size());
  for (const auto& [offset, byte] : markers) {
    EXPECT_EQ(body[static_cast<std::size_t>(offset)], byte) << "at offset " << offset;
    body[static_cast<std::size_t>(offset)] = '\0';
  }
  EXPECT_TRUE(ZerosFrom(body, 0)) << "every other byte of the file is zero";
  StopCleanly(proc);
}

TEST(Transfers, AClientThatLeavesMidTransferFreesItsSlot) {
  SiteDir site;
  site.Write("options/sockets.dat", "1\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  WriteSparse(site, "www/big.bin", kBigSize);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  {
    Client leaving(site.Port());
    ASSERT_TRUE(leaving.Send(Get("/big.bin")));
    const std::string received = ReadHead(leaving, 15s);
    ASSERT_NE(received.find("\r\n\r\n"), std::string::npos) << "the big file never started";
    // Closing with unread data makes the kernel reset the connection under the transfer.
  }
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 20s),
            FileAnswer("text/plain", "Hello, world!\r\n"));
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

TEST(Transfers, AFileTruncatedDuringItsTransferEndsTheConnectionEarly) {
  SiteDir site;
  WriteSparse(site, "www/big.bin", kBigSize);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitListening(site.Port())) << proc.Stderr();

  Client client(site.Port());
  ASSERT_TRUE(client.Send(Get("/big.bin")));
  std::string received = ReadHead(client);
  const std::string head = FileHead("200 Ok", "application/octet-stream", kBigSize);
  ASSERT_TRUE(received.starts_with(head)) << received.substr(0, 300);

  // The server is stalled on our full buffers, far from the end; the file now shrinks.
  std::error_code error;
  fs::resize_file(site.Root() / "www/big.bin", 1024 * 1024, error);
  ASSERT_FALSE(error) << error.message();
  ReadToClose(client, received);
  ASSERT_TRUE(client.WaitClosed(0ms)) << "the connection must end";

  const std::size_t body = received.size() - head.size();
  EXPECT_LT(body, static_cast<std::size_t>(kBigSize)) << "the body must end short";
  EXPECT_TRUE(ZerosFrom(received, head.size())) << "only bytes the file held may be sent";
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
