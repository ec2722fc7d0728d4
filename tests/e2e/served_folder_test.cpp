// A folder served as a quick server serves it (`tallowmere DIR -p PORT`), and what the options
// mode gains beside it: kept connections on IPv6 and IPv4 that revalidate, a whole line per
// answer from every loop, the short command line, dotfiles and links kept inside the folder,
// the listing for people and wget's mirror of it, other methods, CORS, app routes, added
// fields, and the absolute form of a target. The real binary over loopback only; it must never
// serve a file from outside its scratch folders, and every server it starts is stopped by its
// test.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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

/// Writes `content` to `folder`/relative, creating the folders on the way.
void WriteInto(const fs::path& folder, const std::string& relative, std::string_view content) {
  const fs::path path = folder / relative;
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the server is asked for it. An existing file is truncated first, which is how a test edits one
  // it has already served.
  std::ofstream(path, std::ios::binary) << content;
}

/// The head of `answer`, up to and including its empty line.
std::string HeadOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  // The 4 is the length of the separator, so the head keeps its empty line. An answer without a
  // separator comes back whole, so a cut-off answer still shows up in a failed comparison.
  return end == std::string::npos ? answer : answer.substr(0, end + 4);
}

/// The body of `answer`, after its empty line.
std::string BodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  // An answer without a separator and an answer with an empty body both give "", so a test that
  // expects "" has to check the status line as well to tell them apart.
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

/// A folder served from a working folder of its own (whose options must not count), started by
/// each test with the flags it needs, and stopped cleanly at its end.
class ServedFolder : public ::testing::Test {
 protected:
  /// Serves served_ as `tallowmere DIR -p PORT` with `more` flags and waits until it listens.
  void Serve(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--no-window", served_.Root().string(), "-p",
                                     std::to_string(site_.Port())};
    // The extra flags come after the folder and the port.
    args.insert(args.end(), more.begin(), more.end());
    server_.emplace(site_, args);
    // A failed ASSERT here returns from Serve alone; the calling test still goes on with its next
    // statement.
    ASSERT_TRUE(server_->WaitServing(site_.Port()));
  }
  /// Stops the server of the test, if any, and starts none.
  void Stop() {
    if (server_) StopCleanly(*server_);
    // Emptying the optional makes a second Stop do nothing, so a test may stop its server itself
    // and TearDown can still run afterwards. It also leaves room for another Serve on the same
    // port.
    server_.reset();
  }
  // GoogleTest runs this even when the test body left early through a failed ASSERT or a skip, so
  // no such exit leaves the server running.
  void TearDown() override { Stop(); }

  int Port() const { return site_.Port(); }
  /// One request on a connection of its own, its Date lines checked.
  std::string Ask(std::string_view request) { return Exchange(Port(), request); }
  /// A GET of `path` over HTTP/1.0 with `headers`.
  std::string AskGet(std::string_view path, std::string_view headers = "") {
    return Ask(Get(path, headers));
  }

  // Members are destroyed in reverse order, so server_ stays last: the process object goes away
  // before the two folders it works in.
  SiteDir site_;
  ScratchFolder served_;
  std::optional<ServerProcess> server_;
};

TEST_F(ServedFolder, KeepsItsConnectionsAndEveryUseRevalidatesSoAnEditShowsAtOnce) {
  WriteInto(served_.Root(), "style.css", "p{color:red}");
  Serve({"--quiet"});
  // One client and one buffer serve the whole test. A new connection per request would hide a
  // server that closes after an answer.
  Client client(Port());
  std::string buffer;
  const auto ask = [&](const std::string& headers) {
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this lambda
    // has to return one.
    EXPECT_TRUE(client.Send("GET /style.css HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n"));
    return NextAnswer(client, buffer);
  };
  const std::optional<Answer> first = ask("");
  ASSERT_TRUE(first);
  // The 12 is the length of p{color:red}. The whole head is compared, so an added, missing or
  // reordered field fails here too.
  EXPECT_EQ(first->head, FileHead(served_.Root() / "style.css", "200 Ok",
                                  "text/css; charset=utf-8", 12, "", "no-cache", "",
                                  "HTTP/1.1"));
  EXPECT_EQ(first->body, "p{color:red}");
  // The later requests send this value back, the first time while the file is unchanged and the
  // second time after the edit.
  const std::string etag = FieldValue(first->head, "ETag");

  // The browser's revalidation: the same version is a 304, on the same connection.
  const std::optional<Answer> same = ask("If-None-Match: " + etag + "\r\n");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->head.starts_with("HTTP/1.1 304 Not Modified\r\n")) << same->head;
  EXPECT_EQ(same->body, "");

  // Edited: the next use gets the new bytes at once.
  WriteInto(served_.Root(), "style.css", "p{color:blue;}");
  // The old ETag is sent on purpose: the file now holds 14 bytes instead of 12, so the condition
  // no longer matches and a 200 with the new body must come instead of a 304.
  const std::optional<Answer> edited = ask("If-None-Match: " + etag + "\r\n");
  ASSERT_TRUE(edited);
  EXPECT_TRUE(edited->head.starts_with("HTTP/1.1 200 Ok\r\n")) << edited->head;
  EXPECT_EQ(edited->body, "p{color:blue;}");
  EXPECT_NE(FieldValue(edited->head, "ETag"), etag);
  // Checked last, so it covers the 200, the 304 and the second 200, which all came over this
  // connection.
  EXPECT_TRUE(client.Connected());
}

TEST_F(ServedFolder, CacheGivesAMaxAgeInsteadOfRevalidation) {
  WriteInto(served_.Root(), "a.txt", "a");
  WriteInto(served_.Root(), "folder/b.txt", "b");
  // No flag and an explicit 0 must look the same to a client: both say no-cache, never max-age=0.
  const struct {
    std::vector<std::string> flags;
    const char* caching;
  } cases[] = {
      {{}, "no-cache"},
      {{"--cache", "0"}, "no-cache"},
      {{"--cache", "3600"}, "max-age=3600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caching);
    // A copy, because the cases are const and --quiet has to be added.
    std::vector<std::string> flags = c.flags;
    flags.push_back("--quiet");
    Serve(flags);
    EXPECT_EQ(FieldValue(AskGet("/a.txt"), "Cache-Control"), c.caching);
    // The folder has no index page, so this asks for a listing, which must carry the same caching
    // as a file.
    EXPECT_EQ(FieldValue(AskGet("/folder/"), "Cache-Control"), c.caching);
    // The next case starts a server on the same port, so this one has to be gone first.
    Stop();
  }
}

TEST(OptionsMode, TheCacheRecordSetsTheMaxAgeOfFilesListingsAndIcons) {
  // Without a record the options mode gives a max-age of 500 seconds, unlike a served folder,
  // whose default is no-cache. A record of 0 turns into no-cache here as well.
  const struct {
    const char* record;  // "" for no http.dat
    const char* caching;
  } cases[] = {
      {"", "max-age=500"},
      {"cache,60\r\n", "max-age=60"},
      {"cache,0\r\n", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // A fresh working folder for each case, so an http.dat written for one case cannot reach the
    // next.
    SiteDir site;
    site.Write("www/hello.txt", kHelloBody);
    site.Write("www/folder/x.txt", "x");
    if (*c.record != '\0') site.Write("options/http.dat", c.record);
    ServerProcess proc(site);
    ASSERT_TRUE(proc.WaitServing(site.Port()));
    EXPECT_EQ(FieldValue(Exchange(site.Port(), Get("/hello.txt")), "Cache-Control"), c.caching);
    EXPECT_EQ(FieldValue(Exchange(site.Port(), Get("/folder/")), "Cache-Control"), c.caching);
    // The built-in icons are no files of the site, so they are asked for separately to show that
    // the record reaches them too.
    EXPECT_EQ(FieldValue(Exchange(site.Port(), Get("/?WS=Folder.gif")), "Cache-Control"),
              c.caching);
    StopCleanly(proc);
  }
}

TEST_F(ServedFolder, EveryLoopPrintsEachAnswerAsOneWholeLine) {
  WriteInto(served_.Root(), "a.txt", "aaaa");
  Serve({"--workers", "4"});
  // The length of what was printed before the first request, used below to cut the banner and the
  // settings off the request lines.
  const std::size_t banner = server_->Stdout().size();
  constexpr int kThreads = 8;
  constexpr int kEach = 40;  // per thread, half of them misses
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes t while the threads run. What
    // is captured by reference outlives them, because they are joined before the test goes on.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Hits and misses alternate, and odd threads start with a miss, so both kinds are asked
        // for at the same time. Thread 0 hits at i = 0, 2, 4 and so on; thread 1 at i = 1, 3, 5.
        // With 40 requests each thread makes 20 hits.
        const bool hit = (i + t) % 2 == 0;
        const std::string answer =
            Exchange(Port(), Get(hit ? "/a.txt" : "/missing", "User-Agent: agent/" +
                                                                   std::to_string(t) + "\r\n"));
        // Counted in an atomic and compared after the join, so the threads themselves make no
        // assertions.
        if (answer.starts_with(hit ? "HTTP/1.0 200" : "HTTP/1.0 404")) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Fatal, because the line counts below mean something only if all 320 requests got their
  // expected status.
  ASSERT_EQ(answered.load(), kThreads * kEach);

  // The lines of answers already sent may still be on their way through the pipe.
  const std::regex combined(
      R"re(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )re"
      R"re("GET (/a\.txt HTTP/1\.0" 200 4|/missing HTTP/1\.0" 404 \d+) "-" "agent/\d")re");
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    // Each pass splits the whole output again from the end of the banner, so lines found in an
    // earlier pass are not counted twice.
    lines.clear();
    std::istringstream text(server_->Stdout().substr(banner));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.size() >= kThreads * kEach) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // The exact number matters: an answer broken over two lines gives more than 320, and two answers
  // run together on one line give fewer.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  int hits = 0;
  for (const std::string& line : lines) {
    // regex_match has to cover the whole line, so a line with a piece of another answer in front,
    // inside or behind fails even when the count happens to be right.
    EXPECT_TRUE(std::regex_match(line, combined)) << line;
    if (line.find("/a.txt") != std::string::npos) ++hits;
  }
  // Half of 8 times 40 is 160. This catches lines that are well formed but printed for the wrong
  // request.
  EXPECT_EQ(hits, kThreads * kEach / 2);
}

TEST_F(ServedFolder, OnATerminalEachAnswerIsAShortLineThatNoClientByteCanControl) {
  const std::string script = FindOnPath("script").value_or("");
  const std::string bash = FindOnPath("bash").value_or("");
  const std::string curl = FindOnPath("curl").value_or("");
  // A tool that was not found is an empty string by now, and the test is skipped rather than
  // failed.
  if (script.empty() || bash.empty() || curl.empty()) GTEST_SKIP() << "needs script, bash, curl";
  WriteInto(served_.Root(), "a.txt", "aa");
  // The server's standard output is the terminal script makes; the shell asks once it listens
  // (each try bounded), sends a target holding an escape byte and reads its answer to the close
  // (by then its line is written), and ends the server by its pid. One loop: lines in order.
  const std::string port = std::to_string(Port());
  const std::string url = "http://127.0.0.1:" + port;
  ScratchFolder scratch;
  const fs::path steps = scratch.Root() / "steps.sh";
  // The steps go into a file so that the command given to script needs no quoting of its own. In
  // the printf line the doubled backslashes leave \033 for the shell's printf, which turns it into
  // the real escape byte.
  std::ofstream(steps) << TALLOWMERE_BINARY << " --no-window '" << served_.Root().string()
                       << "' -p " << port << " --workers 1 &\npid=$!\n"
                       << "for i in $(seq 200); do " << curl << " -s -o /dev/null --max-time 2 "
                       << url << "/a.txt && break; sleep 0.05; done\n"
                       << curl << " -s -o /dev/null --max-time 2 " << url << "/missing\n"
                       << "exec 3<>/dev/tcp/127.0.0.1/" << port << "\n"
                       << "printf 'GET /\\033[2J HTTP/1.0\\r\\n\\r\\n' >&3\n"
                       << "timeout 10 cat <&3 >/dev/null\nkill $pid\nwait $pid\n";
  // Here -q drops script's own messages, -c names the command and -e passes on its exit status;
  // /dev/null takes the recording, and the output is read from script itself.
  const ToolRun ran = RunTool(script, site_, {"-qec", bash + " " + steps.string(), "/dev/null"});
  // The last step of the shell script is a wait for the server, so a 0 here also means that the
  // server ended with 0 after the kill.
  ASSERT_EQ(ran.exit, 0) << ran.out << ran.err;
  const std::regex time(R"(\d\d:\d\d:\d\d )");
  std::vector<std::string> lines;
  std::istringstream text(ran.out);
  for (std::string line; std::getline(text, line);) {
    // A terminal turns each "\n" into "\r\n", so the "\r" left by getline is removed before lines
    // are compared.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An answer line starts with a time such as "12:34:56 ", nine characters long. The pattern
    // needs nine characters too, so it can only match from the start of the line; the banner and
    // settings do not match and are passed over.
    if (line.size() > 9 && std::regex_search(line.substr(0, 9), time)) lines.push_back(line.substr(9));
  }
  // One line for the first successful request for /a.txt, one for /missing and one for the target
  // with the escape byte.
  ASSERT_EQ(lines.size(), 3u) << ran.out;
  // The 2 at the end is the size of the body "aa".
  EXPECT_EQ(lines[0], "200 GET /a.txt 2");
  EXPECT_TRUE(lines[1].starts_with("404 GET /missing ")) << lines[1];
  // The single byte 0x1B must be printed as the four visible characters \x1B, while the harmless
  // [2J after it stays as it was sent.
  EXPECT_TRUE(lines[2].starts_with("404 GET /\\x1B[2J ")) << lines[2];
  // Searches everything that was printed, not just the three answer lines.
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
}

TEST_F(ServedFolder, BindTakesAHostName) {
  WriteInto(served_.Root(), "a.txt", "a");
  Serve({"--bind", "localhost", "--quiet"});
  // localhost is 127.0.0.1 first: the banner names it as a browser would.
  EXPECT_TRUE(server_->Stdout().starts_with("Serving " + fs::canonical(served_.Root()).string() +
                                            " on http://localhost:" + std::to_string(Port()) +
                                            "/ (Ctrl+C to stop)\nPort: "))
      << server_->Stdout();
  // AskGet connects through the same helper as the other tests, so the name must have led to an
  // address that helper can reach.
  EXPECT_EQ(BodyOf(AskGet("/a.txt")), "a");
}

/// GET /a.txt over IPv6 loopback to `port`: what came back, "" when nothing listens there, or
/// nothing when this machine has no IPv6 socket to ask with.
std::optional<std::string> AskOverIpv6(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // nullopt says the machine cannot ask at all, so a caller can skip; a refused connection gives
  // "" instead, which is a result to check.
  if (fd < 0) return std::nullopt;
  sockaddr_in6 peer{};
  peer.sin6_family = AF_INET6;
  peer.sin6_port = htons(static_cast<uint16_t>(port));
  peer.sin6_addr = in6addr_loopback;
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    const std::string request = Get("/a.txt");
    // The request is short and goes out in one send. If it does not, nothing is read and the
    // answer stays "". MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that
    // would end the test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      // Ten seconds for each recv, so a server that never closes the connection cannot hang the
      // test.
      timeval wait{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[4096];
      // Reads until the server closes (0) or an error or the timeout (-1). After an error, what
      // came before it is still returned.
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
  }
  ::close(fd);
  return answer;
}

TEST_F(ServedFolder, ListensOnIpv6AndIpv4ByDefaultAndOnTheBoundAddressAlone) {
  WriteInto(served_.Root(), "a.txt", "a");
  Serve({"--quiet"});
  const std::optional<std::string> six = AskOverIpv6(Port());
  // Skips only when no IPv6 socket could be made. A server that does not listen on IPv6 gives ""
  // and fails the next check.
  if (!six) GTEST_SKIP() << "no IPv6 on this machine";
  EXPECT_EQ(BodyOf(*six), "a");
  EXPECT_EQ(BodyOf(AskGet("/a.txt")), "a");
  Stop();
  Serve({"--bind", "127.0.0.1", "--quiet"});
  // Compared with an optional that holds "", so that a refused connection passes and nullopt would
  // not.
  EXPECT_EQ(AskOverIpv6(Port()), std::optional<std::string>("")) << "bound to IPv4 alone";
  EXPECT_EQ(BodyOf(AskGet("/a.txt")), "a");
}

TEST_F(ServedFolder, DotfilesAreNeitherListedNorServedButWellKnownIs) {
  WriteInto(served_.Root(), ".env", "SECRET=1");
  WriteInto(served_.Root(), ".git/config", "[core]");
  WriteInto(served_.Root(), "sub/.hidden", "h");
  WriteInto(served_.Root(), "sub/seen.txt", "s");
  WriteInto(served_.Root(), ".well-known/security.txt", "Contact: x");
  WriteInto(served_.Root(), "notes.txt", "n");
  // The two paths with an encoded dot, %2e and %2E, must be refused like the plain ones; a check
  // made before decoding would let them through.
  const struct {
    const char* path;
    const char* hiddenStatus;  // by default; with --dotfiles every one is 200 (a listing or file)
  } cases[] = {
      {"/.env", "404"},          {"/.git/config", "404"},  {"/.git/", "404"},
      {"/sub/.hidden", "404"},   {"/%2eenv", "404"},       {"/sub/%2Ehidden", "404"},
      {"/.well-known/security.txt", "200"}, {"/notes.txt", "200"}, {"/sub/seen.txt", "200"},
  };
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "--dotfiles" : "by default");
    Serve(shown ? std::vector<std::string>{"--dotfiles", "--quiet"}
                : std::vector<std::string>{"--quiet"});
    for (const auto& c : cases) {
      // With --dotfiles the expected status is 200 for every path, whatever the table says.
      const std::string status = shown ? "200" : c.hiddenStatus;
      EXPECT_TRUE(AskGet(c.path).starts_with("HTTP/1.0 " + status)) << c.path;
    }
    const std::string root = AskGet("/");
    const std::string sub = AskGet("/sub/");
    // The ordinary files are checked first: an empty or failed listing would otherwise pass the
    // checks for absent links.
    EXPECT_NE(root.find("href=\"notes.txt\""), std::string::npos);
    EXPECT_NE(sub.find("href=\"seen.txt\""), std::string::npos);
    for (const char* link : {"href=\".env\"", "href=\".git/\"", "href=\".well-known/\""}) {
      // The link must be present exactly when --dotfiles is given. This holds for .well-known/
      // too: by default its file is served, but the folder is not listed.
      EXPECT_EQ(root.find(link) != std::string::npos, shown) << link;
    }
    EXPECT_EQ(sub.find("href=\".hidden\"") != std::string::npos, shown);
    Stop();
  }
}

TEST(OptionsMode, TheDotfilesRecordHidesThemAndTheirAbsenceKeepsThemServed) {
  // The options mode starts from the opposite default: without a record a dotfile is served, and
  // the record has to hide it.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "dotfiles,0" : "no record");
    SiteDir site;
    site.Write("www/.env", "SECRET=1");
    if (hidden) site.Write("options/http.dat", "dotfiles,0\r\n");
    ServerProcess proc(site);
    ASSERT_TRUE(proc.WaitServing(site.Port()));
    const std::string answer = Exchange(site.Port(), Get("/.env"));
    if (hidden) {
      // The whole answer is compared with the site's own 404 page, so a hidden file looks the same
      // as one that does not exist.
      EXPECT_EQ(answer, SiteDir::kPage404);
    } else {
      EXPECT_EQ(BodyOf(answer), "SECRET=1");
    }
    StopCleanly(proc);
  }
}

/// Sets the modification time of `path` to `unixSeconds`.
void SetModified(const fs::path& path, std::time_t unixSeconds) {
  // The first entry is the access time, the second the modification time; both are set, with no
  // fraction of a second.
  const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  // ASSERT works here because the function returns nothing; it leaves this function, not the test
  // that called it.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(ServedFolder, TheListingIsForPeopleFoldersFirstWithSizesAndDates) {
  WriteInto(served_.Root(), "b.txt", "12345");
  // Exactly 2048 bytes, to be shown as 2.0 KiB; the next file has 1572864 bytes, to be shown as
  // 1.5 MiB.
  WriteInto(served_.Root(), "A.txt", std::string(2048, 'a'));
  WriteInto(served_.Root(), "big.bin", std::string(3 * 1024 * 1024 / 2, 'b'));
  // This name needs two kinds of escaping: %20 and %26 in the link, and &amp; in the text that is
  // shown.
  WriteInto(served_.Root(), "a b&c.txt", "x");
  WriteInto(served_.Root(), "Beta/inner.txt", "i");
  fs::create_directory(served_.Root() / "alpha");
  // 2026-01-02 03:04:05 UTC.
  constexpr std::time_t kWhen = 1767323045;
  // Done after everything is created, because adding inner.txt changes the modification time of
  // Beta. The listing shows the time in UTC and drops the seconds.
  for (const char* name : {"b.txt", "A.txt", "big.bin", "a b&c.txt", "Beta", "alpha"}) {
    SetModified(served_.Root() / name, kWhen);
  }
  Serve({"--quiet"});
  const std::string root = AskGet("/", "Host: localhost:8080\r\n");
  EXPECT_TRUE(root.starts_with(Dated("HTTP/1.0 200 Ok\r\nConnection: close\r\n"
                                     "Content-Type: text/html; charset=utf-8\r\n"
                                     "Vary: Accept-Encoding\r\n"
                                     "Cache-Control: no-cache\r\n\r\n<!DOCTYPE html>\n")))
      << root;
  EXPECT_NE(root.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos);
  EXPECT_NE(root.find("<title>Index of /</title>"), std::string::npos);
  EXPECT_NE(root.find("<h1>Index of <a href=\"/\">localhost:8080/</a></h1>"), std::string::npos);
  EXPECT_EQ(root.find("../"), std::string::npos) << "nothing above the served folder";
  // Folders come first, then files, each group sorted without regard to case: alpha before Beta,
  // although plain byte order puts capitals first. "a b&c.txt" precedes "A.txt" because a space
  // sorts before a dot, and "b.txt" precedes "big.bin" because a dot sorts before a letter.
  const char* const rows[] = {
      "<tr><td><a href=\"alpha/\">alpha/</a></td><td>-</td><td>2026-01-02 03:04</td></tr>\n",
      "<tr><td><a href=\"Beta/\">Beta/</a></td><td>-</td><td>2026-01-02 03:04</td></tr>\n",
      "<tr><td><a href=\"a%20b%26c.txt\">a b&amp;c.txt</a></td><td>1 B</td>"
      "<td>2026-01-02 03:04</td></tr>\n",
      "<tr><td><a href=\"A.txt\">A.txt</a></td><td>2.0 KiB</td><td>2026-01-02 03:04</td></tr>\n",
      "<tr><td><a href=\"b.txt\">b.txt</a></td><td>5 B</td><td>2026-01-02 03:04</td></tr>\n",
      "<tr><td><a href=\"big.bin\">big.bin</a></td><td>1.5 MiB</td>"
      "<td>2026-01-02 03:04</td></tr>\n",
  };
  std::size_t after = 0;
  for (const char* row : rows) {
    const std::size_t at = root.find(row);
    // Fatal, because npos is the largest value and would pass the order check below.
    ASSERT_NE(at, std::string::npos) << row << root;
    EXPECT_GT(at, after) << "out of order: " << row;
    after = at;
  }
  EXPECT_TRUE(root.ends_with("</tbody>\n</table>\n<footer>Served by Tallowmere</footer>\n"
                             "</body>\n</html>\n"))
      << root;

  // Below the root: the way up, and the trail of folders on the way.
  const std::string beta = AskGet("/Beta/", "Host: localhost:8080\r\n");
  EXPECT_NE(beta.find("<title>Index of /Beta/</title>"), std::string::npos);
  // The host and port come from the Host field of the request. The folder being shown ends the
  // trail as plain text, not as a link.
  EXPECT_NE(beta.find("<h1>Index of <a href=\"/\">localhost:8080/</a>Beta/</h1>"),
            std::string::npos)
      << beta;
  // The row that leads up has neither a size nor a date, and it is expected below the root only.
  EXPECT_NE(beta.find("<tr><td><a href=\"../\">../</a></td><td>-</td><td></td></tr>\n"),
            std::string::npos);
  EXPECT_NE(beta.find("<a href=\"inner.txt\">inner.txt</a>"), std::string::npos);
}

TEST_F(ServedFolder, AnAbsoluteTargetIsReadAsItsPath) {
  WriteInto(served_.Root(), "page/index.html", "<p>page</p>");
  Serve({"--quiet"});
  const struct {
    const char* target;
    const char* status;
  } cases[] = {
      {"http://127.0.0.1/page/", "200"},
      {"HTTP://localhost:1/page/index.html?x=1", "200"},
      {"https://example.invalid/page/", "200"},
      {"http://example.invalid", "200"},  // the root: a listing
      {"http://example.invalid/nothing", "404"},
      {"http://user@host/page/", "400"},
      {"http:///page/", "400"},
  };
  // "HTTP/1.1" has eight characters, so the five characters from offset 8 are the status with a
  // space on both sides, such as " 200 ". That reads the same for an answer that says HTTP/1.0.
  for (const auto& c : cases) {
    const std::string answer =
        Ask("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: other\r\nConnection: close\r\n\r\n");
    // A refused target gets the 400 page, which says HTTP/1.0 as it always has.
    EXPECT_EQ(answer.substr(8, 5), " " + std::string(c.status) + " ") << c.target << answer;
    // The body is compared where the folder's index page is expected. The two refused targets also
    // end in page/, so the status has to be part of the condition.
    if (std::string_view(c.status) == "200" && std::string_view(c.target).ends_with("page/")) {
      EXPECT_EQ(BodyOf(answer), "<p>page</p>") << c.target;
    }
  }
}

TEST(OptionsMode, AnAbsoluteTargetsHostPicksTheSite) {
  SiteDir site;
  site.Write("options/domains.dat", "\"two.localhost\",\"www2\"\r\n\"default.invalid\",\"www\"\r\n");
  site.Write("www/x.txt", "one");
  site.Write("www2/x.txt", "two");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int port = site.Port();
  // The target and the Host field disagree on purpose: going by Host would give "one".
  EXPECT_EQ(BodyOf(Exchange(port, "GET http://two.localhost/x.txt HTTP/1.0\r\n"
                                  "Host: default.invalid\r\n\r\n")),
            "two");
  // A port in the target must not keep its host from matching the record, and no Host field is
  // there to help.
  EXPECT_EQ(BodyOf(Exchange(port, "GET http://two.localhost:" + std::to_string(port) +
                                      "/x.txt HTTP/1.0\r\n\r\n")),
            "two");
  // The same disagreement the other way round, so a server that simply gave www2 for both would
  // fail here.
  EXPECT_EQ(BodyOf(Exchange(port, "GET http://default.invalid/x.txt HTTP/1.0\r\n"
                                  "Host: two.localhost\r\n\r\n")),
            "one");
  EXPECT_EQ(Exchange(port, "GET http://@/x.txt HTTP/1.0\r\n\r\n"), SiteDir::kPage400);
  StopCleanly(proc);
}

TEST_F(ServedFolder, OtherMethodsGet405AndAKeptConnectionGoesOn) {
  WriteInto(served_.Root(), "a.txt", "a");
  Serve({"--quiet"});
  // The 19 is the length of "Method Not Allowed." with its full stop. No Connection: close is
  // expected, since the connection stays open.
  const std::string refused = Dated(
      "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain\r\n"
      "Content-Length: 19\r\n\r\nMethod Not Allowed.");
  // All six refusals and the GET after them share this connection. Bytes left over from one answer
  // would spoil the comparison of the next.
  Client client(Port());
  std::string buffer;
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "PROPFIND"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(client.Send(std::string(method) + " /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::optional<Answer> answer = NextAnswer(client, buffer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->head + answer->body, refused);
  }
  // A normal request after the refusals shows that the connection is still usable, not merely
  // open.
  ASSERT_TRUE(client.Send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::optional<Answer> after = NextAnswer(client, buffer);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "a");
  // One that announces a body it will send is answered, and the connection ends.
  EXPECT_TRUE(Ask("POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")
                  .starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
}

TEST(OptionsMode, OtherMethodsStillGetThe400Page) {
  SiteDir site;
  site.Write("www/hello.txt", kHelloBody);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  for (const char* method : {"POST", "OPTIONS", "DELETE"}) {
    // The options mode answers with the site's 400 page and no Allow field, unlike a served folder
    // with its 405. The whole answer is compared.
    EXPECT_EQ(Exchange(site.Port(), std::string(method) + " /hello.txt HTTP/1.0\r\n\r\n"),
              SiteDir::kPage400)
        << method;
  }
  StopCleanly(proc);
}

TEST_F(ServedFolder, CorsLetsEveryOriginReadAndAnswersThePreflight) {
  WriteInto(served_.Root(), "data.json", "{}");
  Serve({"--cors", "--quiet"});
  const std::string got = AskGet("/data.json", "Origin: http://other.example\r\n");
  EXPECT_EQ(FieldValue(got, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(BodyOf(got), "{}");
  // An error answer needs the field as well, or a script from another origin could not read the
  // status.
  EXPECT_EQ(FieldValue(AskGet("/missing", "Origin: http://other.example\r\n"),
                       "Access-Control-Allow-Origin"),
            "*");

  // This is what a browser sends before a request with fields of its own. Connection: close is
  // there because HTTP/1.1 would otherwise keep the connection open.
  const std::string preflight =
      Ask("OPTIONS /data.json HTTP/1.1\r\nHost: x\r\nOrigin: http://other.example\r\n"
          "Access-Control-Request-Method: GET\r\n"
          "Access-Control-Request-Headers: x-token, content-type\r\nConnection: close\r\n\r\n");
  // The names asked for come back in Access-Control-Allow-Headers as they were sent, and OPTIONS
  // joins the allowed methods.
  EXPECT_EQ(preflight, Dated("HTTP/1.1 204 No Content\r\nAllow: GET, HEAD, OPTIONS\r\n"
                             "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                             "Access-Control-Allow-Headers: x-token, content-type\r\n"
                             "Access-Control-Max-Age: 7200\r\nConnection: close\r\n"
                             "Access-Control-Allow-Origin: *\r\n\r\n"));
  // Asked headers that are no list of names are not echoed.
  EXPECT_EQ(FieldValue(Ask("OPTIONS / HTTP/1.0\r\nAccess-Control-Request-Headers: a<b\r\n\r\n"),
                       "Access-Control-Allow-Headers"),
            "");
  // Even with --cors a POST is refused, but Allow now names OPTIONS, which it does not without the
  // flag.
  EXPECT_TRUE(Ask("POST /data.json HTTP/1.0\r\n\r\n")
                  .starts_with(Dated("HTTP/1.0 405 Method Not Allowed\r\n"
                                     "Allow: GET, HEAD, OPTIONS\r\n")));
}

TEST_F(ServedFolder, SpaAnswersAnAppRouteWithTheIndexPage) {
  WriteInto(served_.Root(), "index.html", "<p>app</p>");
  WriteInto(served_.Root(), "app.js", "run()");
  constexpr std::string_view kHtml = "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n";
  const struct {
    const char* path;
    std::string_view headers;
    const char* withSpa;     // the body, or "404"
    const char* withoutSpa;
  } cases[] = {
      {"/settings", kHtml, "<p>app</p>", "404"},
      {"/settings/profile", kHtml, "<p>app</p>", "404"},
      {"/settings", "Accept: */*\r\n", "404", "404"},  // a script's fetch is no page
      {"/settings", "", "404", "404"},
      {"/missing.js", kHtml, "404", "404"},  // a file asked by its name
      {"/app.js", kHtml, "run()", "run()"},
      {"/", kHtml, "<p>app</p>", "<p>app</p>"},
  };
  // The run without the flag is the control: the same requests must give a plain 404 for the
  // routes, while /app.js and / stay the same.
  for (const bool spa : {true, false}) {
    SCOPED_TRACE(spa ? "--spa" : "without");
    Serve(spa ? std::vector<std::string>{"--spa", "--quiet"}
              : std::vector<std::string>{"--quiet"});
    for (const auto& c : cases) {
      const std::string answer = AskGet(c.path, c.headers);
      const std::string expected = spa ? c.withSpa : c.withoutSpa;
      // "404" in the table stands for a status, any other text for the expected body of a 200.
      if (expected == "404") {
        EXPECT_TRUE(answer.starts_with("HTTP/1.0 404 Not Found\r\n")) << c.path << c.headers;
      } else {
        EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 Ok\r\n")) << c.path << c.headers;
        EXPECT_EQ(BodyOf(answer), expected) << c.path << c.headers;
      }
    }
    Stop();
  }
}

TEST_F(ServedFolder, HeaderAddsItsFieldsToEveryAnswer) {
  WriteInto(served_.Root(), "a.txt", "a");
  // The second value has spaces around it and one inside: the outer ones must go and the inner one
  // must stay, giving "X-Test: two words".
  Serve({"--header", "X-Frame-Options: DENY", "--header", "X-Test:  two words ", "--quiet"});
  // Fetched first, so that one of the requests below can be a revalidation.
  const std::string etag = FieldValue(AskGet("/a.txt"), "ETag");
  // Different kinds of answer: a file, a revalidation, a range, a listing, a missing file, a
  // refused method and a built-in icon.
  const std::string requests[] = {
      Get("/a.txt"), Get("/a.txt", "If-None-Match: " + etag + "\r\n"), Get("/a.txt", "Range: bytes=0-0\r\n"),
      Get("/"),      Get("/missing"),  "POST / HTTP/1.0\r\n\r\n", Get("/?WS=Folder.gif"),
  };
  for (const std::string& request : requests) {
    const std::string head = HeadOf(Ask(request));
    // ends_with pins the place as well: the added fields close the head, in the order of their
    // flags.
    EXPECT_TRUE(head.ends_with("\r\nX-Frame-Options: DENY\r\nX-Test: two words\r\n\r\n"))
        << request << head;
  }
}

TEST_F(ServedFolder, ABadHeaderFlagEndsTheStart) {
  // Started directly rather than through Serve, which would fail while waiting for a server that
  // must never listen.
  ServerProcess proc(site_, {"--no-window", served_.Root().string(), "--header", "NoColon"});
  // A wrong flag value ends with exit status 2.
  EXPECT_EQ(proc.WaitExit(), std::optional<int>(2));
  proc.WaitForStderr(kNeverPrinted, 5s);
  EXPECT_TRUE(proc.Stderr().starts_with("tallowmere: --header NoColon: not a field")) << proc.Stderr();
}

/// Links inside the served folder and out of it: out/ leads to a folder outside, outfile to a
/// file outside, in/ and infile stay inside.
void WriteLinks(const fs::path& served, const fs::path& outside) {
  WriteInto(outside, "secret.txt", "outside");
  WriteInto(served, "inner/x.txt", "inside");
  WriteInto(served, "notes.txt", "notes");
  fs::create_directory_symlink(outside, served / "out");
  fs::create_symlink(outside / "secret.txt", served / "outfile");
  // A relative target is resolved from the folder that holds the link, so this one and infile
  // below stay inside wherever the scratch folder lies.
  fs::create_directory_symlink("inner", served / "in");
  fs::create_symlink("notes.txt", served / "infile");
  fs::create_symlink("inner/../../" + outside.filename().string() + "/secret.txt",
                     served / "climbs");
}

TEST_F(ServedFolder, LinksThatLeadOutsideAreRefusedUnlessFollowLinks) {
  ScratchFolder outside;
  WriteLinks(served_.Root(), outside.Root());
  // For the two paths that lead outside, the body counts only when links are followed; otherwise a
  // 404 is expected.
  const struct {
    const char* path;
    const char* body;  // what a followed link serves
    bool inside;
  } cases[] = {
      {"/out/secret.txt", "outside", false}, {"/outfile", "outside", false},
      {"/in/x.txt", "inside", true},         {"/infile", "notes", true},
  };
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "--follow-links" : "by default");
    Serve(follow ? std::vector<std::string>{"--follow-links", "--quiet"}
                 : std::vector<std::string>{"--quiet"});
    for (const auto& c : cases) {
      const std::string answer = AskGet(c.path);
      if (c.inside || follow) {
        EXPECT_EQ(BodyOf(answer), c.body) << c.path;
      } else {
        EXPECT_TRUE(answer.starts_with("HTTP/1.0 404 Not Found\r\n")) << c.path << answer;
      }
    }
    // Asking for the linked folder itself must not list what lies outside, just as its files are
    // not served.
    EXPECT_TRUE(AskGet("/out/").starts_with(follow ? "HTTP/1.0 200" : "HTTP/1.0 404"));
    const std::string listing = AskGet("/");
    // Links that stay inside are listed in both runs, and the one to a folder ends in "/" like a
    // real folder.
    for (const char* link : {"href=\"in/\"", "href=\"infile\"", "href=\"inner/\""}) {
      EXPECT_NE(listing.find(link), std::string::npos) << link;
    }
    for (const char* link : {"href=\"out/\"", "href=\"outfile\""}) {
      // A link that would be refused is not listed either, so the listing offers nothing that
      // answers 404.
      EXPECT_EQ(listing.find(link) != std::string::npos, follow) << link;
    }
    Stop();
  }
}

TEST(OptionsMode, LinksLeaveTheSiteFolderOnlyWithTheFollowLinksRecord) {
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "followlinks,1" : "no record");
    SiteDir site;
    ScratchFolder outside;
    // The site folder is www, so the links lie there and the outside folder is a scratch folder of
    // its own.
    WriteLinks(site.Root() / "www", outside.Root());
    if (follow) site.Write("options/http.dat", "followlinks,1\r\n");
    ServerProcess proc(site);
    ASSERT_TRUE(proc.WaitServing(site.Port()));
    const int port = site.Port();
    // Checked in both runs: links that stay inside the site work without the record.
    EXPECT_EQ(BodyOf(Exchange(port, Get("/infile"))), "notes");
    EXPECT_EQ(BodyOf(Exchange(port, Get("/in/x.txt"))), "inside");
    for (const char* path : {"/outfile", "/out/secret.txt"}) {
      const std::string answer = Exchange(port, Get(path));
      if (follow) {
        EXPECT_EQ(BodyOf(answer), "outside") << path;
      } else {
        // The site's own 404 page, the same as for a file that does not exist.
        EXPECT_EQ(answer, SiteDir::kPage404) << path;
      }
    }
    StopCleanly(proc);
  }
}

TEST_F(ServedFolder, WgetMirrorsAThreeLevelListingTreeWhole) {
  const std::string wget = FindOnPath("wget").value_or("");
  if (wget.empty()) GTEST_SKIP() << "wget is not installed";
  const char* const files[] = {"top.txt", "one/a.txt", "one/two/b.txt", "one/two/three/c.txt",
                               "side/d.txt"};
  // Each file holds its own path, so a file saved under the wrong name is noticed.
  for (const char* file : files) WriteInto(served_.Root(), file, std::string("bytes of ") + file);
  Serve({"--quiet"});
  ScratchFolder downloads;
  // The user's own wget settings and any proxy are left out, and one try with a time limit keeps a
  // failure short. Here -r follows the links, -np never climbs above /one/, and -nH leaves the
  // host name out of the saved paths.
  const ToolRun run = RunTool(
      wget, site_,
      {"--no-config", "--no-proxy", "--quiet", "--tries=1", "--timeout=20", "-r", "-np", "-nH",
       "--directory-prefix=" + downloads.Root().string(),
       "http://127.0.0.1:" + std::to_string(Port()) + "/one/"});
  ASSERT_EQ(run.exit, 0) << run.err;
  // Every folder below /one/ came as a listing saved in its own folder, every file whole, and
  // nothing above /one/ was fetched.
  for (const char* listing : {"one/index.html", "one/two/index.html", "one/two/three/index.html"}) {
    // wget saves a page whose address ends in "/" as index.html, so a file of that name stands for
    // a listing.
    EXPECT_TRUE(fs::is_regular_file(downloads.Root() / listing)) << listing;
  }
  for (const char* file : {"one/a.txt", "one/two/b.txt", "one/two/three/c.txt"}) {
    EXPECT_EQ(ReadFileBytes(downloads.Root() / file), std::string("bytes of ") + file) << file;
  }
  // The listing of /one/ links to "../", and these two lie above it. They must be missing because
  // -np keeps wget from going up.
  EXPECT_FALSE(fs::exists(downloads.Root() / "top.txt"));
  EXPECT_FALSE(fs::exists(downloads.Root() / "side"));
}

}  // namespace
}  // namespace e2e
