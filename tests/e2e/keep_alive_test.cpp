// Persistent connections, IPv6 and the access log of options/http.dat, on the real binary: one
// connection reused for every kind of answer, pipelined requests answered one at a time in
// order, idle kept connections closed on time and closed at once for a client that finds the
// pool full, a pipelining flood from a client that does not read, the dual-stack listener, and
// access-log lines taken apart field by field.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

/// A not-found page that frames itself, so a kept connection stays open after it.
constexpr std::string_view kKeptPage404 =
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 12\r\n"
    "\r\n"
    "test-page404";

/// A site with persistent connections kept `keepalive` seconds, its not-found page framed, and
/// a few files and a folder.
void WriteKeptSite(SiteDir& site, int keepalive, std::string_view more = "") {
  site.Write("options/http.dat", "keepalive," + std::to_string(keepalive) + "\r\n" + std::string(more));
  site.Write("options/404.dat", kKeptPage404);
  site.Write("www/a.txt", "first file");
  site.Write("www/b.txt", "the second file");
  site.Write("www/c.txt", "third");
  site.Write("www/docs/one.txt", "1");
  site.Write("www/docs/two.txt", "2");
}

/// A GET of `path` in HTTP/1.1 with `headers` after the Host line.
std::string Get11(std::string_view path, std::string_view headers = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: default.invalid\r\n" +
         std::string(headers) + "\r\n";
}

/// `head`, a file head as the server writes it without persistent connections, as it stands on
/// a kept HTTP/1.1 connection: answered HTTP/1.1, and no Connection field.
std::string KeptHead(std::string head) {
  head.replace(0, 8, "HTTP/1.1");
  const std::size_t close = head.find("Connection: close\r\n");
  if (close != std::string::npos) head.erase(close, 19);
  return head;
}

/// Reads Python's http.client's view of one connection used for every request given on its
/// command line as METHOD:PATH[:FIELD=VALUE]: a line per answer with the status, the local port
/// of the connection it came on, and the body's length and first bytes.
constexpr const char* kPythonReuse = R"(
import http.client, sys
port = int(sys.argv[1])
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
for asked in sys.argv[2:]:
    method, path, *rest = asked.split(":")
    headers = dict([rest[0].split("=", 1)]) if rest else {}
    conn.request(method, path, headers=headers)
    answer = conn.getresponse()
    body = answer.read()
    local = conn.sock.getsockname()[1] if conn.sock else 0
    print("answer", method, path, answer.status, "port", local, "body", len(body), body[:12])
    sys.stdout.flush()
conn.close()
)";

TEST(KeptConnections, PythonReusesOneConnectionForEveryKindOfAnswer) {
  const auto python = FindOnPath("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  SiteDir site;
  WriteKeptSite(site, 5);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string listing10 = Exchange(site.Port(), Get("/docs/"));
  const std::size_t connections = Count(site.Read("logs/main.log"), "Incomming request from");
  const std::size_t listingBody = listing10.size() - (listing10.find("\r\n\r\n") + 4);

  ToolRun run = RunTool(*python, site,
                        {"-I", "-c", kPythonReuse, std::to_string(site.Port()), "GET:/a.txt",
                         "GET:/docs/", "GET:/b.txt:Range=bytes=4-9", "GET:/missing.txt",
                         "GET:/docs", "HEAD:/a.txt", "GET:/?WS=Folder.gif",
                         "GET:/a.txt:If-None-Match=*", "GET:/c.txt"});
  ASSERT_EQ(run.exit, 0) << run.err;
  std::vector<std::string> answers;
  std::string port;
  std::size_t start = 0;
  for (std::size_t at; (at = run.out.find('\n', start)) != std::string::npos; start = at + 1) {
    const std::string line = run.out.substr(start, at - start);
    answers.push_back(line);
    const std::size_t p = line.find(" port ");
    const std::string here = line.substr(p + 6, line.find(' ', p + 6) - p - 6);
    if (port.empty()) port = here;
    EXPECT_EQ(here, port) << "answered on another connection: " << line;
  }
  ASSERT_EQ(answers.size(), 9u) << run.out;
  const std::string icon = site.Read("options/IconS/Folder.gif");
  const std::string expected[] = {
      "answer GET /a.txt 200 port " + port + " body 10 b'first file'",
      "answer GET /docs/ 200 port " + port + " body " + std::to_string(listingBody) + " b'<HTML>\\r\\n<BOD'",
      "answer GET /b.txt 206 port " + port + " body 6 b'second'",
      "answer GET /missing.txt 404 port " + port + " body 12 b'test-page404'",
      "answer GET /docs 302 port " + port + " body 26 b'http://127.0.'",
      "answer HEAD /a.txt 200 port " + port + " body 0 b''",
      "answer GET /?WS=Folder.gif 200 port " + port + " body " + std::to_string(icon.size()) +
          " b'GIF89a",
      "answer GET /a.txt 304 port " + port + " body 0 b''",
      "answer GET /c.txt 200 port " + port + " body 5 b'third'",
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The redirect names the host as Python sent it, with the port.
    if (i == 4) {
      EXPECT_TRUE(answers[i].starts_with("answer GET /docs 302 port " + port + " body ")) << answers[i];
      continue;
    }
    EXPECT_TRUE(answers[i].starts_with(expected[i])) << answers[i];
  }
  StopCleanly(proc);
  EXPECT_EQ(Count(site.Read("logs/main.log"), "Incomming request from"), connections + 1)
      << "one connection for all of Python's requests";
}

TEST(KeptConnections, PipelinedRequestsAreAnsweredInOrderEachWholeHoweverTheyArrive) {
  SiteDir site;
  WriteKeptSite(site, 5);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string requests = Get11("/a.txt") + Get11("/b.txt", "Range: bytes=4-9\r\n") +
                               Get11("/c.txt", "Connection: close\r\n");
  for (const bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "a byte at a time" : "all at once");
    Client client(site.Port());
    if (byteByByte) {
      for (const char c : requests) {
        ASSERT_TRUE(client.Send(std::string_view(&c, 1)));
        std::this_thread::sleep_for(1ms);
      }
    } else {
      ASSERT_TRUE(client.Send(requests));
    }
    std::string buffer;
    const std::optional<Answer> a = NextAnswer(client, buffer);
    const std::optional<Answer> b = NextAnswer(client, buffer);
    const std::optional<Answer> c = NextAnswer(client, buffer);
    ASSERT_TRUE(a && b && c) << buffer;
    EXPECT_EQ(a->head, KeptHead(FileHead(site, "www/a.txt", "200 Ok", "text/plain", 10)));
    EXPECT_EQ(a->body, "first file");
    EXPECT_TRUE(b->head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << b->head;
    EXPECT_EQ(b->body, "second");
    EXPECT_TRUE(c->head.starts_with("HTTP/1.1 200 Ok\r\n")) << c->head;
    EXPECT_NE(c->head.find("\r\nConnection: close\r\n"), std::string::npos) << c->head;
    EXPECT_EQ(c->body, "third");
    EXPECT_TRUE(client.WaitClosed(5s)) << "the last one asked to close";
    EXPECT_EQ(buffer, "");
  }
  StopCleanly(proc);
}

TEST(KeptConnections, AnIdleKeptConnectionClosesAfterKeepaliveAndOthersCloseAtOnce) {
  SiteDir site;
  WriteKeptSite(site, 2);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  Client kept(site.Port());
  ASSERT_TRUE(kept.Send(Get11("/a.txt")));
  std::string buffer;
  ASSERT_TRUE(NextAnswer(kept, buffer));
  const auto answered = Clock::now();
  EXPECT_FALSE(kept.WaitClosed(1500ms)) << "closed before its keepalive";
  EXPECT_TRUE(kept.WaitClosed(3s)) << "still open after its keepalive";
  const double idle = Since(answered);
  EXPECT_GE(idle, 1.9);
  EXPECT_LE(idle, 3.5);

  // An HTTP/1.0 request without keep-alive, or one that says close, closes as it always did;
  // so do one with a body, and an HTTP/1.0 one that would keep but gets a raw page that does
  // not tell it so (the not-found page says HTTP/1.1 alone).
  for (const std::string& request :
       {Get("/a.txt"), Get11("/a.txt", "Connection: close\r\n"),
        "GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nxyz"s,
        "GET /missing.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"s}) {
    SCOPED_TRACE(request);
    Client once(site.Port());
    ASSERT_TRUE(once.Send(request));
    const auto sent = Clock::now();
    EXPECT_TRUE(once.WaitClosed(2s));
    EXPECT_LT(Since(sent), 1.0);
  }
  StopCleanly(proc);
}

TEST(KeptConnections, AStreamedFileLeavesWholeAtOnceWithNoWaitForAPartialSegment) {
  SiteDir site;
  WriteKeptSite(site, 5);
  // Past the small-file cache, so each answer streams from the file; and a file just written,
  // which is streamed too until it has settled.
  WriteSparse(site, "www/big.bin", 100 * 1024, {{100 * 1024 - 1, 'z'}});
  site.Write("www/fresh.txt", std::string(16 * 1024, 'f'));
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  Client kept(site.Port());
  std::string buffer;
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(kept.Send(Get11(i % 2 == 0 ? "/big.bin" : "/fresh.txt")));
    const std::optional<Answer> answer = NextAnswer(kept, buffer);
    ASSERT_TRUE(answer) << "answer " << i;
    ASSERT_EQ(answer->body.size(), i % 2 == 0 ? 100u * 1024 : 16u * 1024) << "answer " << i;
  }
  // Each answer's last partial segment once waited for the kernel's 200 ms timer.
  EXPECT_LT(Since(start), 1.0) << "ten kept answers took that long";
  StopCleanly(proc);
}

TEST(KeptConnections, AClientFindingEverySlotHeldByAnIdleKeptConnectionIsServedAtOnce) {
  // Which connection is idle longest is asked of the pool; on several loops each loop ends its
  // own longest idle one, so which of the two closes depends on where the kernel put them.
  if (std::getenv("TALLOWMERE_E2E_WORKERS") != nullptr) {
    GTEST_SKIP() << "compares idle times across the pool of a single loop";
  }
  SiteDir site;
  WriteKeptSite(site, 600);
  site.Write("options/sockets.dat", "2\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  Client first(site.Port());
  Client second(site.Port());
  std::string buffer;
  for (Client* client : {&first, &second}) {
    ASSERT_TRUE(client->Send(Get11("/a.txt")));
    ASSERT_TRUE(NextAnswer(*client, buffer));
    std::this_thread::sleep_for(50ms);  // so the first is idle longest
  }
  Client third(site.Port());
  const auto asked = Clock::now();
  ASSERT_TRUE(third.Send(Get11("/c.txt")));
  const std::optional<Answer> answer = NextAnswer(third, buffer, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "third");
  EXPECT_LT(Since(asked), 1.0) << "the waiting client was held up";
  EXPECT_TRUE(first.WaitClosed(2s)) << "the connection idle longest made room";
  EXPECT_FALSE(second.WaitClosed(200ms));
  // The one left open still serves.
  ASSERT_TRUE(second.Send(Get11("/b.txt")));
  const std::optional<Answer> again = NextAnswer(second, buffer);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "the second file");
  StopCleanly(proc);
}

TEST(KeptConnections, APipelineFloodFromAClientThatDoesNotReadStaysBoundedAndStopsAtAThousand) {
  SiteDir site;
  WriteKeptSite(site, 5);
  site.Write("www/k.bin", std::string(1024, 'k'));
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  Exchange(site.Port(), Get("/k.bin"));  // the first answer grows what every answer reuses
  const int64_t resident = ResidentKiB(proc.Pid());
  ASSERT_GT(resident, 0);

  Client client(site.Port());
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += Get11("/k.bin");
  bool sent = false;
  std::thread sender([&] { sent = client.Send(flood); });
  std::this_thread::sleep_for(1500ms);
  if (ResidentGrowthIsTheServers()) {
    EXPECT_LT(ResidentKiB(proc.Pid()) - resident, 8 * 1024) << "memory grew by more than 8 MiB";
  }

  std::string buffer;
  int answers = 0;
  std::string last;
  while (std::optional<Answer> answer = NextAnswer(client, buffer, 20s)) {
    ++answers;
    EXPECT_EQ(answer->body.size(), 1024u) << "answer " << answers;
    last = answer->head;
    if (answers == 1000) break;
  }
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(answers, 1000);
  EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
  EXPECT_TRUE(client.WaitClosed(5s)) << "a connection serves at most 1000 requests";
  EXPECT_EQ(buffer, "") << "nothing after the thousandth answer";
  StopCleanly(proc);
}

/// Whether this machine can listen on IPv6 loopback.
bool HaveIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

/// Sends `request` to [::1]:port and reads until the server closes; "" when nothing answers.
std::string ExchangeIpv6(int port, std::string_view request) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return "";
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    ssize_t got;
    while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

TEST(Ipv6, TheDualStackServesIpv6AndShowsIpv4PeersPlainlyAndAReloadSwitchesIt) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  SiteDir site;
  site.Write("www/a.txt", "first file");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  EXPECT_EQ(ExchangeIpv6(site.Port(), Get("/a.txt")), "") << "IPv4 only without http.dat";

  site.Write("options/http.dat", "ipv6,1\r\naccesslog,1\r\n");
  ASSERT_TRUE(proc.Reload());
  const std::string answer = FileAnswer(site, "www/a.txt", "text/plain", "first file");
  EXPECT_EQ(CheckedDates(ExchangeIpv6(site.Port(), Get("/a.txt"))), answer);
  EXPECT_EQ(Exchange(site.Port(), Get("/a.txt")), answer);
  StopCleanly(proc);
  const std::string log = site.Read("logs/main.log");
  EXPECT_NE(log.find("Incomming request from ::1 on socket"), std::string::npos) << log;
  // The start's probe on the IPv4 listener, and the request on the dual stack.
  EXPECT_EQ(Count(log, "Incomming request from 127.0.0.1 on socket"), 2u) << log;
  EXPECT_EQ(log.find("::ffff:"), std::string::npos) << log;
  // One line for each client, whichever loop wrote its line first.
  const std::string access = "\n" + site.Read("logs/access.log");
  EXPECT_EQ(Count(access, "\n::1 - - ["), 1u) << access;
  EXPECT_EQ(Count(access, "\n127.0.0.1 - - ["), 1u) << access;

  // Switched off again, the listener is IPv4 only once more, on the same port.
  ServerProcess again(site);
  ASSERT_TRUE(again.WaitServing(site.Port()));
  site.Write("options/http.dat", "ipv6,0\r\n");
  ASSERT_TRUE(again.Reload());
  EXPECT_EQ(ExchangeIpv6(site.Port(), Get("/a.txt")), "");
  EXPECT_EQ(Exchange(site.Port(), Get("/a.txt")), answer);
  StopCleanly(again);
}

/// `escaped` with every \xNN written back as its byte.
std::string Unescape(const std::string& escaped) {
  std::string bytes;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x') {
      bytes.push_back(static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      bytes.push_back(escaped[i]);
    }
  }
  return bytes;
}

TEST(AccessLog, EveryAnswerGetsALineThatParsesBackToWhatArrived) {
  // Its lines are compared in the order one loop writes them; on several loops each connection
  // lands where the kernel puts it, and the slots and the order of lines differ from run to run.
  if (std::getenv("TALLOWMERE_E2E_WORKERS") != nullptr) {
    GTEST_SKIP() << "compares the lines of a single loop in order";
  }
  SiteDir site;
  WriteKeptSite(site, 5, "accesslog,1\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  struct Case {
    std::string request;
    std::string line;  // the request line as it arrived
    int status;
    int64_t bytes;
    std::string referrer;
    std::string agent;
  };
  const std::string odd = "GET /a.txt?q=\"x\"\\y\xc3\xa9 HTTP/1.1";
  // Each asks to close, so the exchange ends with its answer.
  const std::string close = "Connection: close\r\n";
  const Case cases[] = {
      {odd + "\r\nHost: h\r\nReferer: http://other.invalid/\"p\"\\\r\nUser-Agent: t\x01 \"v\"\r\n" +
           close + "\r\n",
       odd, 200, 10, "http://other.invalid/\"p\"\\", "t\x01 \"v\""},
      {Get11("/missing.txt", "User-Agent: probe\r\n" + close), "GET /missing.txt HTTP/1.1", 404,
       12, "", "probe"},
      {"HEAD /b.txt HTTP/1.0\r\n\r\n", "HEAD /b.txt HTTP/1.0", 200, 0, "", ""},
      {Get11("/b.txt", "Range: bytes=0-2\r\n" + close), "GET /b.txt HTTP/1.1", 206, 3, "", ""},
      {Get11("/docs", close), "GET /docs HTTP/1.1", 302, 28, "", ""},
      {"POST /x HTTP/1.1\r\n\r\n", "POST /x HTTP/1.1", 400, 12, "", ""},
  };
  const std::time_t before = std::time(nullptr);
  for (const Case& c : cases) Exchange(site.Port(), c.request, 2s);
  // The lines reach the file on the next tick.
  std::vector<std::string> lines;
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    lines.clear();
    const std::string log = site.Read("logs/access.log");
    for (std::size_t start = 0, at; (at = log.find('\n', start)) != std::string::npos; start = at + 1)
      lines.push_back(log.substr(start, at - start));
    if (lines.size() >= std::size(cases)) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(lines.size(), std::size(cases));
  const std::regex combined(
      R"re(^(\S+) - - \[(\d{2})/([A-Z][a-z]{2})/(\d{4}):(\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})\] "([^"]*)" (\d{3}) (\d+) "([^"]*)" "([^"]*)"$)re");
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, combined));
    EXPECT_EQ(m[1], "127.0.0.1");
    // The stamp, read back through its offset, lies between the moments around the requests.
    std::tm when{};
    when.tm_mday = std::stoi(m[2]);
    when.tm_mon = static_cast<int>(std::find(std::begin(kMonths), std::end(kMonths), m[3].str()) -
                                   std::begin(kMonths));
    when.tm_year = std::stoi(m[4]) - 1900;
    when.tm_hour = std::stoi(m[5]);
    when.tm_min = std::stoi(m[6]);
    when.tm_sec = std::stoi(m[7]);
    const long offset = (m[8] == "-" ? -1 : 1) * (std::stol(m[9]) * 3600 + std::stol(m[10]) * 60);
    const std::time_t stamp = ::timegm(&when) - offset;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(Unescape(m[11]), c.line);
    EXPECT_EQ(std::stoi(m[12]), c.status);
    EXPECT_EQ(std::stoll(m[13]), c.bytes);
    EXPECT_EQ(m[14] == "-" ? "" : Unescape(m[14]), c.referrer);
    EXPECT_EQ(m[15] == "-" ? "" : Unescape(m[15]), c.agent);
  }
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
