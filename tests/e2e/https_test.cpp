// HTTPS on the real binary, against real clients and a certificate authority the test makes with
// openssl: curl (--cacert) and wget (--ca-certificate) download byte for byte over TLS; openssl
// s_client sees SNI pick each host's certificate and the last record serve any other name, and
// TLS 1.0 and 1.1 refused; plain HTTP and garbage on the TLS port, a handshake that never
// completes, and a flood of ClientHellos, each answered and logged as it should be without the
// server's memory growing; redirect,1; the access log's lines the same over TLS; compressed
// answers and listings decoding to what plain HTTP sends; a certificate swapped on disk served to
// the next connection (by SIGHUP and by the once-a-minute look) while a download begun before it
// finishes; one slot taking plain and TLS clients in turn; four loops each listening on the TLS
// port, and a connection handed between them still served over TLS; a served folder over HTTPS
// with a certificate of its own or made at the start; and chromium, trusting the test authority,
// loading a page of images and seeking a media element over HTTPS.
//
// Needs: openssl (skips without it), curl, wget, chromium and certutil (libnss3-tools) for the
// tests that use them (each skips when its tool is missing). Every client ignores proxies and
// its own configuration, and talks only to 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Bytes that differ from place to place, so a reordered or lost piece shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

/// A certificate authority made with the openssl tool in the site's certs/ folder: its own
/// certificate (certs/ca.pem) and ECDSA P-256 host pairs it signs, each named by its stem.
class TestCa {
 public:
  TestCa(SiteDir& site, std::string openssl) : site_(site), openssl_(std::move(openssl)) {
    site_.Write("certs/.keep", "");
    Run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
         "certs/ca.key"});
    Run({"req", "-x509", "-new", "-key", "certs/ca.key", "-subj", "/CN=Tallowmere Test CA",
         "-days", "2", "-out", "certs/ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }

  /// Issues certs/`stem`.pem and certs/`stem`.key for `subject` (a "/CN=..." name), valid for
  /// the DNS names and IP addresses in `names` ("DNS:a.test,IP:127.0.0.1").
  void Issue(const std::string& stem, const std::string& subject, const std::string& names) {
    const std::string base = "certs/" + stem;
    site_.Write(base + ".ext", "basicConstraints=critical,CA:FALSE\n"
                               "keyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\n"
                               "subjectAltName=" + names + "\n");
    Run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
         base + ".key"});
    Run({"req", "-new", "-key", base + ".key", "-subj", subject, "-out", base + ".csr"});
    Run({"x509", "-req", "-in", base + ".csr", "-CA", "certs/ca.pem", "-CAkey", "certs/ca.key",
         "-CAcreateserial", "-days", "2", "-out", base + ".pem", "-extfile", base + ".ext"});
  }

 private:
  void Run(const std::vector<std::string>& args) const {
    const ToolRun run = RunTool(openssl_, site_, args);
    ASSERT_EQ(run.exit, 0) << "openssl " << args[0] << ": " << run.err;
  }

  SiteDir& site_;
  std::string openssl_;
};

/// What `openssl s_client` saw of a handshake.
struct Handshake {
  bool done = false;        // it completed and the certificate verified against the test CA
  std::string subject;      // "CN = a.test", as s_client prints it
  std::string protocol;     // "TLSv1.3"
  std::string output;       // everything, for a failure's message
};

/// A site with a plain port and a TLS port (tls,PORT), three pairs of the test CA in tls.dat
/// (a.test, b.test, and the last, for every other name, localhost and 127.0.0.1), persistent
/// connections and the access log on, served by the real binary.
class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto openssl = FindOnPath("openssl");
    if (!openssl) GTEST_SKIP() << "openssl is not installed";
    openssl_ = *openssl;
    ca_.emplace(site_, openssl_);
    ca_->Issue("a", "/CN=a.test", "DNS:a.test");
    ca_->Issue("b", "/CN=b.test", "DNS:b.test");
    ca_->Issue("default", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
    site_.Write("options/tls.dat",
                "\"a.test\",\"certs/a.pem\",\"certs/a.key\"\r\n"
                "\"b.test\",\"certs/b.pem\",\"certs/b.key\"\r\n"
                "\"*\",\"certs/default.pem\",\"certs/default.key\"\r\n");
    tlsPort_ = FreePort();
    WriteHttp("");
    site_.Write("www/hello.txt", kHelloBody);
    site_.Write("www/big.bin", Pattern(3 * 1024 * 1024 + 777));
  }

  void TearDown() override {
    if (server_) StopCleanly(*server_);
  }

  /// http.dat with the TLS port, keep-alive and the access log, and `more` records.
  void WriteHttp(const std::string& more) {
    site_.Write("options/http.dat", "tls," + std::to_string(tlsPort_) +
                                        "\r\nkeepalive,5\r\naccesslog,1\r\n" + more);
  }

  /// Starts the server and waits until both ports listen.
  void Serve() {
    server_.emplace(site_);
    ASSERT_TRUE(server_->WaitServing(site_.Port()));
    ASSERT_TRUE(server_->WaitListening(tlsPort_)) << server_->Stderr();
  }

  /// The HTTPS URL of `path` on the TLS port, by the address the default pair names.
  std::string Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + std::string(path);
  }

  /// curl with its configuration off, no proxy, trusting the test CA; `args` follow.
  ToolRun Curl(std::vector<std::string> args) const {
    const auto curl = FindOnPath("curl");
    if (!curl) return ToolRun{};
    std::vector<std::string> all = {"-q",         "--noproxy", "*",  "--silent", "--show-error",
                                    "--max-time", "20",        "--cacert", "certs/ca.pem"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(*curl, site_, all);
  }

  /// A handshake by openssl s_client with the server name `name` ("" sends none) and `more`
  /// flags, verifying against the test CA; its stdin is empty, so it ends after the handshake.
  Handshake SClient(const std::string& name, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(tlsPort_), "-CAfile",
                                     "certs/ca.pem", "-verify_return_error"};
    if (name.empty()) {
      args.push_back("-noservername");
    } else {
      args.insert(args.end(), {"-servername", name});
    }
    args.insert(args.end(), more.begin(), more.end());
    const ToolRun run = RunTool(openssl_, site_, args);
    Handshake seen;
    seen.output = run.out + run.err;
    seen.done = run.exit == 0;
    for (const std::string& line : LinesStartingWith(run.out, "subject=")) seen.subject = line.substr(8);
    for (std::string_view line : LinesStartingWith(run.out, "    Protocol  : ")) {
      seen.protocol = std::string(line.substr(16));
    }
    for (std::string_view line : LinesStartingWith(run.out, "New, ")) {
      // "New, TLSv1.3, Cipher is ..." (TLS 1.3 prints no Protocol line)
      const std::size_t comma = line.find(',', 5);
      if (seen.protocol.empty() && comma != std::string_view::npos) {
        seen.protocol = std::string(line.substr(5, comma - 5));
      }
    }
    return seen;
  }

  /// Waits until main.log holds `text`; the whole log either way.
  std::string WaitForLog(std::string_view text, std::chrono::milliseconds limit = 5s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string log = site_.Read("logs/main.log");
    while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      log = site_.Read("logs/main.log");
    }
    return log;
  }

  SiteDir site_;
  std::string openssl_;
  std::optional<TestCa> ca_;
  int tlsPort_ = 0;
  std::optional<ServerProcess> server_;
};

TEST_F(Https, SniPicksEachHostsCertificateAndTheLastServesEveryOtherName) {
  Serve();
  const struct {
    const char* sent;
    const char* served;
  } cases[] = {
      {"a.test", "CN = a.test"}, {"B.TEST", "CN = b.test"}, {"c.test", "CN = localhost"},
      {"", "CN = localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // A name that the certificate does not carry still gets the default, which then names
    // another host: s_client checks the chain here, the name is checked by the clients below.
    const Handshake seen = SClient(c.sent);
    EXPECT_TRUE(seen.done) << seen.output;
    EXPECT_EQ(seen.subject, c.served) << seen.output;
  }
}

TEST_F(Https, TlsOneAndOnePointOneAreRefusedAndTwelveAndThirteenServed) {
  Serve();
  const struct {
    const char* flag;
    bool served;
    const char* protocol;
  } cases[] = {
      {"-tls1", false, ""},
      {"-tls1_1", false, ""},
      {"-tls1_2", true, "TLSv1.2"},
      {"-tls1_3", true, "TLSv1.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // The client's own floor is lowered, so only the server can refuse.
    const Handshake seen = SClient("localhost", {c.flag, "-cipher", "DEFAULT@SECLEVEL=0"});
    EXPECT_EQ(seen.done, c.served) << seen.output;
    if (c.served) {
      EXPECT_EQ(seen.protocol, c.protocol) << seen.output;
    } else {
      EXPECT_NE(seen.output.find("alert protocol version"), std::string::npos) << seen.output;
    }
  }
  const std::string log = WaitForLog("failed: unsupported protocol");
  EXPECT_EQ(Count(log, "failed: unsupported protocol"), 2u) << log;
  EXPECT_NE(log.find("TLS handshake from 127.0.0.1 on socket "), std::string::npos) << log;
}

TEST_F(Https, CurlAndWgetDownloadByteForByteAndKeepTheirConnection) {
  Serve();
  if (!FindOnPath("curl")) GTEST_SKIP() << "curl is not installed";
  ScratchFolder downloads;
  const std::string got = downloads.Path("big.bin");
  ToolRun run = Curl({"--output", got, Url("/big.bin")});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(got) == site_.Read("www/big.bin")) << "the download differs";

  // Three URLs over one kept connection, speaking HTTP/1.1 as ALPN agreed.
  const std::size_t before = Count(site_.Read("logs/main.log"), "Incomming request from");
  run = Curl({"--verbose", Url("/hello.txt"), Url("/hello.txt"), Url("/big.bin"), "-o",
              "/dev/null", "-o", "/dev/null", "-o", "/dev/null"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.err.find("ALPN: server accepted http/1.1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Re-using existing connection"), std::string::npos) << run.err;
  EXPECT_EQ(Count(site_.Read("logs/main.log"), "Incomming request from") - before, 1u);

  // A download cut short resumes through 206.
  const std::string half = site_.Read("www/big.bin").substr(0, 1000000);
  {
    std::FILE* part = std::fopen(downloads.Path("part.bin").c_str(), "wb");
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(std::fwrite(half.data(), 1, half.size(), part), half.size());
    std::fclose(part);
  }
  run = Curl({"-C", "-", "--output", downloads.Path("part.bin"), Url("/big.bin")});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(downloads.Path("part.bin")) == site_.Read("www/big.bin"));

  const auto wget = FindOnPath("wget");
  if (!wget) GTEST_SKIP() << "wget is not installed";
  run = RunTool(*wget, site_, {"--no-config", "--no-proxy", "--quiet", "--tries=1",
                               "--timeout=20", "--ca-certificate=certs/ca.pem",
                               "--output-document=" + downloads.Path("wget.bin"),
                               Url("/big.bin")});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(downloads.Path("wget.bin")) == site_.Read("www/big.bin"));
  // Without the test CA, wget refuses the server: the certificate is checked for real.
  run = RunTool(*wget, site_, {"--no-config", "--no-proxy", "--quiet", "--tries=1",
                               "--timeout=20", "--output-document=/dev/null", Url("/hello.txt")});
  EXPECT_NE(run.exit, 0);
}

TEST_F(Https, TheAccessLogLinesAreTheSameOverTls) {
  Serve();
  if (!FindOnPath("curl")) GTEST_SKIP() << "curl is not installed";
  ASSERT_EQ(Curl({"-A", "probe", "-o", "/dev/null", Url("/hello.txt")}).exit, 0);
  ASSERT_EQ(Curl({"-A", "probe", "-o", "/dev/null",
                  "http://127.0.0.1:" + std::to_string(site_.Port()) + "/hello.txt"})
                .exit,
            0);
  std::this_thread::sleep_for(1500ms);  // the access log reaches its file once a second
  const std::string access = site_.Read("logs/access.log");
  EXPECT_EQ(Count(access, "\"GET /hello.txt HTTP/1.1\" 200 15 \"-\" \"probe\"\n"), 2u) << access;
  std::set<std::string> lines;
  for (const std::string& line : LinesStartingWith(access, "127.0.0.1 ")) {
    // The time stamp aside, the two lines are one and the same.
    const std::size_t open = line.find('['), close = line.find(']');
    lines.insert(line.substr(0, open) + line.substr(close));
  }
  EXPECT_EQ(lines, std::set<std::string>{
                       "127.0.0.1 - - ] \"GET /hello.txt HTTP/1.1\" 200 15 \"-\" \"probe\""})
      << access;
}

TEST_F(Https, PlainHttpAndGarbageOnTheTlsPortAreAnsweredAndLoggedOnce) {
  Serve();
  const std::string plain = Exchange(tlsPort_, Get("/hello.txt"), 5s);
  EXPECT_TRUE(plain.starts_with("HTTP/1.0 400 Bad Request\r\n")) << plain;
  EXPECT_NE(plain.find("use https://"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Hello"), std::string::npos) << "a file was served in plain text";

  Client garbage(tlsPort_);
  ASSERT_TRUE(garbage.Send(std::string(200, '\0') + "\x1b[2J\r\n"));
  EXPECT_TRUE(garbage.WaitClosed(5s));

  const std::string log = WaitForLog("failed: wrong version number");
  EXPECT_EQ(Count(log, "failed: plain HTTP request"), 1u) << log;
  EXPECT_EQ(Count(log, "failed: wrong version number"), 1u) << log;
  EXPECT_EQ(log.find("\x1b"), std::string::npos) << "the client's bytes reached the log";
  // The server goes on serving both ports.
  EXPECT_EQ(Exchange(site_.Port(), Get("/hello.txt")).substr(0, 15), "HTTP/1.0 200 Ok");
  EXPECT_TRUE(SClient("a.test").done);
}

TEST_F(Https, AHandshakeNotDoneInTenSecondsIsCut) {
  Serve();
  Client slow(tlsPort_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(slow.Send(std::string_view("\x16\x03\x01\x02", 4)));  // a ClientHello begun
  ASSERT_TRUE(slow.WaitClosed(20s));
  const double took = Since(start);
  EXPECT_GE(took, 9.5);
  EXPECT_LE(took, 14.0);
  const std::string log = WaitForLog("no handshake within 10 seconds");
  EXPECT_EQ(Count(log, "failed: no handshake within 10 seconds"), 1u) << log;
}

/// One ClientHello as openssl s_client sends it, caught by a listener of the test's own.
std::string CaughtClientHello(const SiteDir& site, const std::string& openssl) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no listener for the ClientHello";
    if (listener >= 0) ::close(listener);
    return {};
  }
  ServerProcess client(openssl, site,
                       {"s_client", "-connect", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                        "-servername", "localhost"});
  timeval wait{10, 0};
  ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const int connection = ::accept(listener, nullptr, nullptr);
  std::string hello;
  if (connection >= 0) {
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The record's own length says when it is whole.
    const auto whole = [&hello] {
      if (hello.size() < 5) return false;
      const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(hello[3])) << 8 |
                                 static_cast<unsigned char>(hello[4]);
      return hello.size() >= 5 + length;
    };
    while (!whole()) {
      char buffer[4096];
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      hello.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(connection);
  }
  ::close(listener);
  return hello;
}

TEST_F(Https, AFloodOfClientHellosLeavesNoMemoryOrDescriptorBehind) {
  Serve();
  const std::string hello = CaughtClientHello(site_, openssl_);
  ASSERT_GT(hello.size(), 100u);
  ASSERT_EQ(hello[0], '\x16') << "not a handshake record";
  // Each connection costs the server a whole first flight (a key share and a signature); the
  // client reads a little of it and leaves.
  const auto flood = [&](int count) {
    int answered = 0;
    for (int i = 0; i < count; ++i) {
      Client client(tlsPort_);
      if (!client.Send(hello)) continue;
      answered += client.ReadSome(5s).starts_with("\x16\x03") ? 1 : 0;
    }
    return answered;
  };
  ASSERT_EQ(flood(200), 200);
  const int idle = QuietDescriptorCount(server_->Pid(), 10s);
  const int64_t resident = ResidentKiB(server_->Pid());
  ASSERT_GT(resident, 0);
  EXPECT_EQ(flood(1500), 1500);
  EXPECT_EQ(SettleDescriptors(server_->Pid(), idle), idle) << "descriptors leaked";
  if (ResidentGrowthIsTheServers()) {
    EXPECT_LT(ResidentKiB(server_->Pid()) - resident, 8 * 1024) << "memory grew by more than 8 MiB";
  }
  EXPECT_TRUE(SClient("a.test").done);
}

TEST_F(Https, Redirect1SendsPlainRequestsToTheSameHostAndTargetOnHttps) {
  WriteHttp("redirect,1\r\n");
  Serve();
  const std::string plainHost = "127.0.0.1:" + std::to_string(site_.Port());
  const std::string moved =
      Exchange(site_.Port(), Get("/hello.txt?x=1", "Host: " + plainHost + "\r\n"));
  const std::string location = "https://127.0.0.1:" + std::to_string(tlsPort_) + "/hello.txt?x=1";
  EXPECT_TRUE(moved.starts_with("HTTP/1.0 301 Moved Permanently\r\n" + std::string(kDateChecked) +
                                "Location: " + location + "\r\n"))
      << moved;
  EXPECT_TRUE(moved.ends_with("\r\n\r\n" + location)) << moved;
  if (!FindOnPath("curl")) GTEST_SKIP() << "curl is not installed";
  // curl follows it to HTTPS, where the file is served.
  const ToolRun run = Curl({"--location", "--write-out", "%{url_effective}", "http://" + plainHost + "/hello.txt"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kHelloBody) + Url("/hello.txt"));
}

TEST_F(Https, CompressedAnswersAndListingsDecodeOverTlsToWhatPlainHttpSends) {
  const auto gzip = FindOnPath("gzip");
  if (!FindOnPath("curl") || !gzip) GTEST_SKIP() << "curl or gzip is not installed";
  WriteHttp("compress,2\r\n");
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of a page that shrinks\n";
  site_.Write("www/page.txt", text);
  ASSERT_EQ(RunTool(*gzip, site_, {"-k", "-f", "-9", "www/page.txt"}).exit, 0);
  for (int i = 0; i < 200; ++i) site_.Write("www/list/entry" + std::to_string(i) + ".txt", "x");
  Serve();
  const std::string plain = "http://127.0.0.1:" + std::to_string(site_.Port());
  // A copy beside the file, and a listing compressed as it streams.
  for (const char* path : {"/page.txt", "/list/"}) {
    SCOPED_TRACE(path);
    // One Host for both, which the listing names.
    const std::vector<std::string> ask = {"--compressed", "-H", "Accept-Encoding: gzip", "-H",
                                          "Host: site.test", "-w", "\n%header{content-encoding}"};
    std::vector<std::string> args = ask;
    args.push_back(Url(path));
    const ToolRun secure = Curl(args);
    args = ask;
    args.push_back(plain + path);
    const ToolRun clear = Curl(args);
    ASSERT_EQ(secure.exit, 0) << secure.err;
    ASSERT_EQ(clear.exit, 0) << clear.err;
    EXPECT_TRUE(secure.out.ends_with("\ngzip")) << secure.out.substr(secure.out.size() - 40);
    EXPECT_EQ(secure.out, clear.out) << "the decoded answers over TLS and plain HTTP differ";
    if (std::string_view(path) == "/page.txt") {
      EXPECT_TRUE(secure.out == text + "\ngzip");
    }
  }
}

TEST_F(Https, OneSlotTakesPlainAndTlsClientsInTurn) {
  site_.Write("options/sockets.dat", "1\r\n");
  Serve();
  if (!FindOnPath("curl")) GTEST_SKIP() << "curl is not installed";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string plain = Exchange(site_.Port(), Get("/hello.txt"));
    EXPECT_TRUE(plain.starts_with("HTTP/1.0 200 Ok\r\n") && plain.ends_with(kHelloBody)) << plain;
    const ToolRun run = Curl({Url("/hello.txt")});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, kHelloBody);
  }
}

TEST_F(Https, OnFourLoopsEveryLoopListensAndAConnectionHandedOnStaysTls) {
  // Four loops of one slot each. Were the TLS port listened on by one loop only, every
  // connection would land in that loop's slot; and a connection handed to another loop for want
  // of a slot must still be served over TLS there.
  site_.Write("options/sockets.dat", "4\r\n");
  WriteHttp("workers,4\r\n");
  Serve();
  if (!FindOnPath("curl")) GTEST_SKIP() << "curl is not installed";
  const std::size_t before = site_.Read("logs/main.log").size();
  std::vector<std::string> args = {"-H", "Connection: close"};
  constexpr int kConnections = 24;
  for (int i = 0; i < kConnections; ++i) args.push_back(Url("/hello.txt"));
  ToolRun run = Curl(args);
  ASSERT_EQ(run.exit, 0) << run.err;
  std::string all;
  for (int i = 0; i < kConnections; ++i) all += kHelloBody;
  EXPECT_EQ(run.out, all);
  const std::string log = site_.Read("logs/main.log").substr(before);
  std::set<int> loops;
  for (const std::string& line : LinesStartingWith(log, "Incomming request from")) {
    const std::size_t at = line.rfind(' ');
    loops.insert((std::stoi(line.substr(at + 1)) - 1) % 4);  // slot s is loop (s - 1) mod 4's
  }
  EXPECT_GE(loops.size(), 2u) << "all " << kConnections
                              << " connections landed in one loop's slots:\n" << log;

  // Eight slow downloads at once for four slots: the loops with none free hand theirs on, or
  // hold them until one frees; each arrives byte for byte.
  ScratchFolder downloads;
  args = {"--parallel", "--parallel-max", "8", "--limit-rate", "2M"};
  for (int i = 0; i < 8; ++i) {
    args.insert(args.end(), {"-o", downloads.Path("big-" + std::to_string(i)), Url("/big.bin")});
  }
  run = Curl(args);
  ASSERT_EQ(run.exit, 0) << run.err;
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(ReadFileBytes(downloads.Path("big-" + std::to_string(i))) ==
                site_.Read("www/big.bin"))
        << "download " << i << " differs";
  }
}

TEST_F(Https, ACertificateSwappedOnDiskServesTheNextConnectionWhileAnEarlierDownloadFinishes) {
  ca_->Issue("a2", "/CN=a.test/OU=renewed", "DNS:a.test");
  // As an ACME client lays them out: the names in tls.dat are links to the files of the moment.
  site_.Write("options/tls.dat",
              "\"a.test\",\"certs/live-a.pem\",\"certs/live-a.key\"\r\n"
              "\"*\",\"certs/default.pem\",\"certs/default.key\"\r\n");
  fs::create_symlink("a.pem", site_.Root() / "certs/live-a.pem");
  fs::create_symlink("a.key", site_.Root() / "certs/live-a.key");
  Serve();
  const auto curl = FindOnPath("curl");
  if (!curl) GTEST_SKIP() << "curl is not installed";
  ASSERT_EQ(SClient("a.test").subject, "CN = a.test");

  // A download paced to take a few seconds, begun before the swap.
  ScratchFolder downloads;
  ServerProcess download(*curl, site_,
                         {"-q", "--noproxy", "*", "--silent", "--show-error", "--max-time", "60",
                          "--limit-rate", "400k", "--cacert", "certs/ca.pem", "--resolve",
                          "a.test:" + std::to_string(tlsPort_) + ":127.0.0.1", "--output",
                          downloads.Path("big.bin"),
                          "https://a.test:" + std::to_string(tlsPort_) + "/big.bin"});
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(download.Running()) << download.Stderr();

  // The renewal replaces the links; a key that does not match the new certificate is refused
  // at the reload, with one line, and the pair in force stays.
  fs::remove(site_.Root() / "certs/live-a.pem");
  fs::create_symlink("a2.pem", site_.Root() / "certs/live-a.pem");
  ASSERT_TRUE(server_->Reload());
  EXPECT_EQ(SClient("a.test").subject, "CN = a.test");
  const std::string log = WaitForLog("could not be used");
  // main.log writes every backslash as \x5C, the server's own too.
  EXPECT_NE(log.find("The file \"options\\x5Ctls.dat\" could not be used (the key in "
                     "\"certs/live-a.key\" does not match the certificate in "
                     "\"certs/live-a.pem\"); the certificates in force stay"),
            std::string::npos)
      << log;

  fs::remove(site_.Root() / "certs/live-a.key");
  fs::create_symlink("a2.key", site_.Root() / "certs/live-a.key");
  ASSERT_TRUE(server_->Reload());
  EXPECT_EQ(SClient("a.test").subject, "CN = a.test, OU = renewed");
  EXPECT_TRUE(download.Running()) << "the download ended before the swap was seen";

  ASSERT_EQ(download.WaitExit(60s), 0) << download.Stderr();
  EXPECT_TRUE(ReadFileBytes(downloads.Path("big.bin")) == site_.Read("www/big.bin"))
      << "the download that began before the swap did not finish whole";
}

TEST_F(Https, ARenewalIsFoundWithinAMinuteWithoutAReload) {
  ca_->Issue("default2", "/CN=localhost/OU=renewed", "DNS:localhost,IP:127.0.0.1");
  Serve();
  ASSERT_EQ(SClient("").subject, "CN = localhost");
  // Replaced as a renewal does: new files renamed over the old.
  fs::rename(site_.Root() / "certs/default2.pem", site_.Root() / "certs/default.pem");
  fs::rename(site_.Root() / "certs/default2.key", site_.Root() / "certs/default.key");
  const std::string log = WaitForLog("Loaded renewed certificates", 75s);
  EXPECT_EQ(Count(log, "Loaded renewed certificates"), 1u) << log;
  EXPECT_EQ(SClient("").subject, "CN = localhost, OU = renewed");
}

TEST_F(Https, AStartWithAPairThatCannotServeEndsNamingTheFile) {
  site_.Write("certs/default.key", site_.Read("certs/a.key"));
  ServerProcess proc(site_);
  EXPECT_EQ(proc.WaitExit(10s), 1);
  proc.WaitForStderr(kNeverPrinted, 5s);
  EXPECT_NE(proc.Stderr().find("Fatal Error.  The file \"options\\tls.dat\" names a certificate "
                               "that cannot serve: the key in \"certs/default.key\" does not "
                               "match the certificate in \"certs/default.pem\"; Program Closing."),
            std::string::npos)
      << proc.Stderr();
}

// ---- a served folder over HTTPS ----

TEST_F(Https, AServedFolderSpeaksHttpsWithItsCertificateOrOneMadeAtTheStart) {
  const auto curl = FindOnPath("curl");
  if (!curl) GTEST_SKIP() << "curl is not installed";
  const int port = FreePort();
  const std::string folder = (site_.Root() / "www").string();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello.txt";
  {
    ServerProcess proc(site_, {"--serve", folder, "--port", std::to_string(port), "--bind",
                               "127.0.0.1", "--tls-cert", "certs/default.pem", "--tls-key",
                               "certs/default.key", "--no-window"});
    // 127.0.0.1 is named as the machine's own name in the banner.
    ASSERT_TRUE(proc.WaitForStdout("on https://localhost:" + std::to_string(port) + "/"))
        << proc.Stdout() << proc.Stderr();
    const ToolRun run = Curl({url});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, kHelloBody);
    StopCleanly(proc);
  }
  {
    ServerProcess proc(site_, {"--serve", folder, "--port", std::to_string(port), "--bind",
                               "127.0.0.1", "--tls-self-signed", "--no-window"});
    ASSERT_TRUE(proc.WaitForStdout("SHA-256 fingerprint ")) << proc.Stdout() << proc.Stderr();
    ASSERT_TRUE(proc.WaitListening(port));
    const std::string out = proc.Stdout();
    const std::size_t at = out.find("SHA-256 fingerprint ") + 20;
    const std::string printed = out.substr(at, out.find('\n', at) - at);
    ASSERT_EQ(printed.size(), 95u) << out;
    // The certificate the server sends is the one whose fingerprint it printed.
    const ToolRun shown = RunTool("/bin/sh", site_,
                                  {"-c", openssl_ + " s_client -connect 127.0.0.1:" +
                                             std::to_string(port) + " </dev/null 2>/dev/null | " +
                                             openssl_ + " x509 -noout -fingerprint -sha256"});
    EXPECT_NE(shown.out.find("Fingerprint=" + printed), std::string::npos) << shown.out << out;
    // Trusted by nobody: curl refuses it unless told not to check.
    EXPECT_NE(RunTool(*curl, site_, {"-q", "--noproxy", "*", "--silent", url}).exit, 0);
    const ToolRun insecure = RunTool(*curl, site_, {"-q", "--noproxy", "*", "--silent", "--insecure", url});
    EXPECT_EQ(insecure.out, kHelloBody);
    StopCleanly(proc);
  }
  // A key that is not the certificate's is refused with a line naming the file.
  ServerProcess bad(site_, {"--serve", folder, "--port", std::to_string(port), "--tls-cert",
                            "certs/default.pem", "--tls-key", "certs/a.key", "--no-window"});
  EXPECT_EQ(bad.WaitExit(10s), 1);
  bad.WaitForStderr(kNeverPrinted, 5s);
  EXPECT_NE(bad.Stderr().find("the key in \"certs/a.key\" does not match the certificate in "
                              "\"certs/default.pem\""),
            std::string::npos)
      << bad.Stderr();
}

// ---- chromium, trusting the test authority ----

/// A page of twenty images, each at its own address, reporting how each came once all loaded.
std::string ImagesPage() {
  std::string page = "<!DOCTYPE html>\n<html><body>\n<pre id=\"report\">not loaded</pre>\n";
  for (int i = 0; i < 20; ++i) page += "<img src=\"/images/" + std::to_string(i) + ".gif\">";
  page += R"(
<script>
window.addEventListener('load', function () {
  var status = {};
  performance.getEntriesByType('resource').forEach(function (entry) {
    status[entry.name] = entry.responseStatus + ' ' + entry.nextHopProtocol;
  });
  var lines = ['start of report', 'secure ' + window.isSecureContext];
  Array.prototype.forEach.call(document.images, function (image) {
    lines.push('image ' + image.src + ' status=' + status[image.src] + ' size=' +
               image.naturalWidth + 'x' + image.naturalHeight);
  });
  lines.push('end of report');
  document.getElementById('report').textContent = lines.join('\n');
});
</script>
</body></html>
)";
  return page;
}

/// A page whose video element seeks within a sound (a WAV, which needs no codec of chromium's
/// own) to its third second and reports how it got there.
constexpr std::string_view kVideoSeekPage = R"(<!DOCTYPE html>
<html><body>
<pre id="report">not seeked</pre>
<video id="media" src="/tone.wav" preload="auto"></video>
<script>
var media = document.getElementById('media');
var lines = ['start of report'];
media.addEventListener('loadedmetadata', function () {
  lines.push('duration ' + media.duration);
  media.currentTime = 3;
});
media.addEventListener('seeked', function () {
  lines.push('seeked to ' + media.currentTime);
  performance.getEntriesByType('resource').forEach(function (entry) {
    lines.push('answer ' + entry.name + ' status=' + entry.responseStatus);
  });
  lines.push('end of report');
  document.getElementById('report').textContent = lines.join('\n');
});
media.addEventListener('error', function () {
  document.getElementById('report').textContent = 'media error ' + media.error.code;
});
</script>
</body></html>
)";

TEST_F(Https, ChromiumTrustingTheTestAuthorityLoadsImagesAndSeeksAVideoElement) {
  const auto chromium = FindChromium();
  const auto certutil = FindOnPath("certutil");
  if (!chromium || !certutil) GTEST_SKIP() << "chromium or certutil (libnss3-tools) is missing";
  site_.Write("www/images.html", ImagesPage());
  for (int i = 0; i < 20; ++i) {
    site_.Write("www/images/" + std::to_string(i) + ".gif", site_.Read("options/IconS/Binary.gif"));
  }
  site_.Write("www/seek.html", kVideoSeekPage);
  site_.Write("www/tone.wav", ToneWav(4));
  Serve();

  // The browser trusts what its user's certificate database trusts: a database of the test's
  // own, in a home of its own, holding the test authority alone.
  ScratchFolder home;
  const std::string database = "sql:" + (home.Root() / ".pki/nssdb").string();
  fs::create_directories(home.Root() / ".pki/nssdb");
  ASSERT_EQ(RunTool(*certutil, site_, {"-N", "-d", database, "--empty-password"}).exit, 0);
  ASSERT_EQ(RunTool(*certutil, site_, {"-A", "-d", database, "-t", "C,,", "-n",
                                       "Tallowmere Test CA", "-i", "certs/ca.pem"})
                .exit,
            0);
  const auto browse = [&](const std::string& url) {
    ScratchFolder profile;
    std::vector<std::string> args = {"HOME=" + home.Root().string(), *chromium, "--headless",
                                     "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile.Root().string(),
                                     "--virtual-time-budget=10000", "--dump-dom", url};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // its sandbox cannot start as root
    return RunTool("/usr/bin/env", site_, args);
  };

  const ToolRun images = browse(Url("/images.html"));
  ASSERT_EQ(images.exit, 0) << images.err;
  ASSERT_NE(images.out.find("end of report"), std::string::npos) << images.out;
  EXPECT_NE(images.out.find("secure true"), std::string::npos) << "not a secure context";
  const std::set<std::string> lines = LinesStartingWith(images.out, "image ");
  EXPECT_EQ(lines.size(), 20u) << images.out;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("image " + Url("/images/"))) << line;
    EXPECT_TRUE(line.ends_with(" status=200 http/1.1 size=16x16")) << line;
  }

  const ToolRun seek = browse(Url("/seek.html"));
  ASSERT_EQ(seek.exit, 0) << seek.err;
  EXPECT_EQ(LinesStartingWith(seek.out, "seeked "), std::set<std::string>{"seeked to 3"}) << seek.out;
  const std::set<std::string> answers = LinesStartingWith(seek.out, "answer ");
  EXPECT_FALSE(answers.empty()) << seek.out;
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer, "answer " + Url("/tone.wav") + " status=206");
  }
}

}  // namespace
}  // namespace e2e
