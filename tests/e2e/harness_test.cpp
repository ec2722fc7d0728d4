// Tests of the e2e harness itself, with stand-ins (a loopback listener thread, /bin/sh) instead of
// the server, so they hold while the server is still being written.

#include "e2e/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A loopback listener that answers one connection from a thread: it reads until the request
/// ends with an empty line (or the client stops sending), sends `reply`, and closes, or with
/// `hold_open` waits for Release() before closing.
class OneShotServer {
 public:
  // The address keeps port 0, so the kernel picks a free port on bind and getsockname reads it
  // back. Listening starts before the constructor returns, so a client can connect at once and
  // queue until the thread accepts it. If a step fails, the test fails, no thread starts and
  // Port() stays 0.
  explicit OneShotServer(std::string reply, bool hold_open = false)
      : reply_(std::move(reply)), hold_open_(hold_open) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "test listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { ServeOne(); });
  }
  // The order matters: Release() lets a held connection end without its 10 s wait, Join() waits
  // until ServeOne no longer uses the descriptor or the members, and the listening socket is
  // closed last. Destroying a std::thread that is still joinable would end the whole program.
  ~OneShotServer() {
    Release();
    Join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  int Port() const { return port_; }
  int ListenFd() const { return listen_fd_; }
  // The flag is set under the lock, so a release that comes before ServeOne reaches its wait is
  // not lost: the wait's predicate sees it and returns at once.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    release_.notify_all();
  }
  /// What the client sent; valid once Join() returned.
  const std::string& Request() {
    // ServeOne fills request_ without a lock, so joining first is what makes the read sound. With
    // hold_open, call Release() before this, or the join lasts until the hold times out.
    Join();
    return request_;
  }

 private:
  void Join() {
    // Request() and the destructor both come here; the check makes a second call, or one after a
    // failed setup, do nothing.
    if (thread_.joinable()) thread_.join();
  }
  void ServeOne() {
    pollfd incoming{listen_fd_, POLLIN, 0};
    // The limit keeps Join() from hanging when no client ever connects.
    if (::poll(&incoming, 1, 10'000) != 1) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[65536];
    // The test looks at all the bytes gathered so far, since the closing CR LF CR LF may be split
    // between two reads. The one-second poll inside lets the loop look at the deadline again while
    // the client is silent.
    while (!request_.ends_with("\r\n\r\n") && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 1000) != 1) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // An end of stream or an error stops the reading but not the answer: a probe that connects
      // and closes without sending anything leaves request_ empty and still gets its reply
      // attempted.
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
    }
    for (size_t sent = 0; sent < reply_.size();) {
      // One send may take just part of a large reply, hence the loop. MSG_NOSIGNAL turns a write
      // to a closed connection into an error return; a SIGPIPE would by default end the test
      // program.
      ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (hold_open_) {
      std::unique_lock lock(mutex_);
      release_.wait_for(lock, 10s, [this] { return released_; });
    }
    ::close(fd);
  }

  std::string reply_;
  bool hold_open_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Written by the serving thread alone and read after the join, so it needs no lock; released_ is
  // the member that mutex_ guards.
  std::string request_;
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
  std::thread thread_;
};

/// True when every line feed in `text` is the second half of a CR LF.
bool AllLineEndsAreCrLf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The i == 0 test comes first so that text[i - 1] is never read before the start. In
    // "a\r\nb\n" the feed at index 2 passes and the one at index 4, after 'b', fails. A lone CR is
    // not looked at, and text without line feeds passes.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

// ---- SiteDir ----

TEST(SiteDir, LaysOutTheNineOptionsFilesWithCrLf) {
  SiteDir site;
  struct Case {
    const char* file;
    std::string content;
  };
  const Case cases[] = {
      {"options/loginfo.dat", "1,0,0\r\n"},
      {"options/port.dat", std::to_string(site.Port()) + "\r\n"},
      {"options/sockets.dat", "16\r\n"},
      {"options/reload.dat", "\"/reload-test\"\r\n"},
      {"options/defaults.dat", "index.html\r\nindex.htm\r\n"},
      {"options/mime.dat",
       "html,text/html\r\ntxt,text/plain\r\ngif,image/gif\r\nbin,application/octet-stream\r\n"},
      {"options/domains.dat", "\"default.invalid\",\"www\"\r\n"},
      {"options/400.dat", std::string(kPage400)},
      {"options/404.dat", std::string(kPage404)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes = ReadFileBytes(site.Root() / c.file);
    EXPECT_EQ(bytes, c.content);
    EXPECT_TRUE(AllLineEndsAreCrLf(bytes));
  }
  EXPECT_GE(site.Port(), 1);
  EXPECT_LE(site.Port(), 32767) << "the server keeps its port in a signed 16-bit number";
}

TEST(SiteDir, CannedAnswersAreCompleteResponses) {
  for (std::string_view page : {kPage400, kPage404}) {
    SCOPED_TRACE(std::string(page.substr(0, page.find('\r'))));
    size_t head_end = page.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string_view::npos);
    // The 4 skips the blank line's CR LF CR LF. The body "test-page400" has 12 bytes, so the head
    // must hold "Content-Length: 12" followed by CR LF; including the line end in the search keeps
    // a longer number such as 120 from matching.
    std::string_view body = page.substr(head_end + 4);
    EXPECT_NE(page.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string_view::npos);
    EXPECT_TRUE(AllLineEndsAreCrLf(page.substr(0, head_end + 4)));
  }
  EXPECT_TRUE(kPage400.starts_with("HTTP/1.0 400 "));
  EXPECT_TRUE(kPage404.starts_with("HTTP/1.0 404 "));
}

TEST(SiteDir, HasTheExampleIconsAndEmptySiteAndLogFolders) {
  SiteDir site;
  const fs::path example = fs::path(TALLOWMERE_SOURCE_DIR) / "example/options/IconS";
  for (const char* icon : {"Binary.gif", "Folder.gif"}) {
    SCOPED_TRACE(icon);
    std::string bytes = site.Read(std::string("options/IconS/") + icon);
    // ReadFileBytes gives "" for a file it cannot read, so two unreadable icons would compare
    // equal below; the signature check rules that out.
    EXPECT_TRUE(bytes.starts_with("GIF89a"));
    EXPECT_EQ(bytes, ReadFileBytes(example / icon));
  }
  for (const char* folder : {"www", "logs"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(fs::is_directory(site.Root() / folder));
    EXPECT_TRUE(fs::is_empty(site.Root() / folder));
  }
}

TEST(SiteDir, IsRemovedWithEverythingInIt) {
  fs::path root;
  {
    SiteDir site;
    // A copy, because Root() returns a reference into an object that is gone by the final check.
    root = site.Root();
    ASSERT_TRUE(root.string().starts_with("/tmp/tallowmere-e2e-"));
    site.Write("www/deep/er/file.txt", "x");
    ASSERT_TRUE(fs::exists(root / "www/deep/er/file.txt"));
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(SiteDir, WritesReadsAndRemovesFilesAndFolders) {
  SiteDir site;
  // The explicit length of 7 keeps the bytes after the embedded NUL; built from the literal alone,
  // the string would stop after "a".
  const std::string binary("a\0b\r\nc\xff", 7);
  site.Write("www/a/b/data.bin", binary);
  EXPECT_TRUE(site.Exists("www/a/b"));
  EXPECT_EQ(site.Read("www/a/b/data.bin"), binary);
  EXPECT_EQ(ReadFileBytes(site.Root() / "www/a/b/data.bin"), binary);

  site.Write("www/a/b/data.bin", "shorter");
  EXPECT_EQ(site.Read("www/a/b/data.bin"), "shorter") << "a rewrite replaces the whole file";

  EXPECT_EQ(site.Read("www/missing.txt"), "");
  // Read() gives "" for a missing file and for an empty one alike, so Exists() is what tells them
  // apart.
  EXPECT_FALSE(site.Exists("www/missing.txt"));

  site.Remove("www/a");
  EXPECT_FALSE(site.Exists("www/a"));
  EXPECT_TRUE(site.Exists("www"));

  site.Remove("options/404.dat");
  EXPECT_FALSE(site.Exists("options/404.dat"));
}

TEST(SiteDir, SetPortRewritesPortFile) {
  SiteDir site;
  site.SetPort(12345);
  EXPECT_EQ(site.Port(), 12345);
  EXPECT_EQ(site.Read("options/port.dat"), "12345\r\n");
}

TEST(SiteDir, RefusesPathsThatLeaveTheFolder) {
  // The second site is a real folder beside the first, so a path that got out would have something
  // to damage. The paths try a plain "..", one hidden behind www/, an absolute path, and the empty
  // path, which would name the site folder itself.
  SiteDir site;
  SiteDir neighbour;
  const std::string into_neighbour = "../" + neighbour.Root().filename().string() + "/options";
  const std::string bad_paths[] = {into_neighbour, "www/../../" + neighbour.Root().filename().string(),
                                   neighbour.Root().string(), ""};
  for (const auto& bad : bad_paths) {
    SCOPED_TRACE(bad);
    testing::TestPartResultArray failures;
    {
      // The refusals are meant to report failures, so they are collected here instead of failing
      // this test. The inner block ends the interception before the checks below, whose own
      // failures must be reported as usual.
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      site.Remove(bad);
      site.Write(bad + "/planted.txt", "x");
    }
    EXPECT_EQ(failures.size(), 2) << "each refused call reports itself";
    EXPECT_TRUE(neighbour.Exists("options/port.dat"));
    EXPECT_FALSE(neighbour.Exists("options/planted.txt"));
  }
}

// ---- FreePort ----

TEST(FreePort, GivesDistinctPortsTheServerCanStoreAndBind) {
  // Each socket is closed at the end of its round, so a port that differs from the earlier ones
  // does not owe that to a socket still holding them.
  std::set<int> seen;
  for (int i = 0; i < 3; ++i) {
    int port = FreePort();
    SCOPED_TRACE(port);
    EXPECT_GE(port, 1);
    EXPECT_LE(port, 32767);
    EXPECT_TRUE(seen.insert(port).second) << "handed out twice";

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    ::close(fd);
  }
}

// ---- Exchange and Client ----

TEST(Exchange, SendsAllAndReadsUntilTheServerCloses) {
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  std::string binary_reply(1 << 20, '\0');
  // Since 7 and 256 share no factor, each run of 256 bytes holds every byte value once, NUL, CR
  // and LF among them: index 1 gives 7, and index 256 gives 1792, which wraps to 0.
  for (size_t i = 0; i < binary_reply.size(); ++i) binary_reply[i] = static_cast<char>(i * 7);
  // The long request is bigger than the listener's 65536-byte buffer, so it takes more than one
  // read, and the 1 MiB reply tests gathering an answer from many pieces. No reply holds a Date
  // line, so the date check in Exchange leaves them unchanged.
  const Case cases[] = {
      {"small", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 Ok\r\n\r\nhello"},
      {"long request", "GET /" + std::string(100'000, 'a') + " HTTP/1.0\r\n\r\n", "ok"},
      {"large binary reply", "GET /big HTTP/1.0\r\n\r\n", binary_reply},
      {"empty reply", "GET / HTTP/1.0\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotServer server(c.reply);
    std::string got = Exchange(server.Port(), c.request);
    EXPECT_EQ(got.size(), c.reply.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of binary; the size
    // check above gives the readable hint.
    EXPECT_TRUE(got == c.reply);
    EXPECT_TRUE(server.Request() == c.request);
  }
}

TEST(Exchange, ReturnsWhatArrivedWhenTheServerKeepsTheConnectionOpen) {
  OneShotServer server("partial", /*hold_open=*/true);
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n", 300ms), "partial");
}

TEST(Client, ReadsPiecesAndSeesTheServerClose) {
  OneShotServer server("first piece", /*hold_open=*/true);
  Client client(server.Port());
  ASSERT_TRUE(client.Connected());
  EXPECT_GE(client.Fd(), 0);
  // The first part ends in a single CR LF, so the listener reads on and answers after the second
  // part completes the empty line.
  ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n"));
  ASSERT_TRUE(client.Send("\r\n"));
  std::string got;
  // The 11 bytes may come in several pieces; 50 rounds of 100 ms allow about 5 s for them.
  for (int i = 0; i < 50 && got.size() < 11; ++i) got += client.ReadSome(100ms);
  EXPECT_EQ(got, "first piece");
  EXPECT_EQ(client.ReadSome(50ms), "") << "the server sent nothing more";
  EXPECT_FALSE(client.WaitClosed(200ms)) << "the server still holds the connection";
  server.Release();
  EXPECT_TRUE(client.WaitClosed(5s));
  EXPECT_EQ(server.Request(), "GET / HTTP/1.0\r\n\r\n");
}

TEST(Client, KeepsBytesThatArriveBeforeTheClose) {
  OneShotServer server("last words");
  Client client(server.Port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
  // Nothing has been read yet, so the reply arrives while WaitClosed is watching for the close and
  // has to be kept for ReadAll.
  EXPECT_TRUE(client.WaitClosed(5s));
  EXPECT_EQ(client.ReadAll(1s), "last words");
  EXPECT_EQ(client.ReadSome(10ms), "") << "EOF gives nothing more";
}

TEST(Client, ReportsARefusedConnection) {
  // Nobody listens on this port, so the constructor goes through its retries of refused
  // connections, up to 2 s, before giving up.
  Client client(FreePort());
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Send("x"));
  EXPECT_EQ(Exchange(FreePort(), "GET / HTTP/1.0\r\n\r\n", 100ms), "");
}

// ---- ServerProcess, with /bin/sh standing in for the server ----

TEST(ServerProcess, RunsInTheSiteFolderWithStdinEmptyAndOutputCaptured) {
  SiteDir site;
  ServerProcess child("/bin/sh", site,
                      {"-c",
                       "pwd; echo to-err >&2; "
                       "if read line; then echo stdin-had-data; else echo stdin-empty; fi; exit 3"});
  ASSERT_GT(child.Pid(), 0);
  EXPECT_EQ(child.WaitExit(), 3);
  EXPECT_FALSE(child.Running());
  // The exit status can be known before the reader thread has drained the pipes, so the output is
  // waited for before it is compared whole.
  EXPECT_TRUE(child.WaitForStdout("stdin-empty"));
  EXPECT_TRUE(child.WaitForStderr("to-err\n"));
  EXPECT_EQ(child.Stdout(), fs::canonical(site.Root()).string() + "\nstdin-empty\n");
  EXPECT_EQ(child.Stderr(), "to-err\n");
}

TEST(ServerProcess, ReportsExitStatusOrSignal) {
  struct Case {
    const char* script;
    int status;
  };
  // In the last two scripts the shell signals itself: SIGKILL is 9 and gives 137, SIGTERM is 15
  // and gives 143.
  const Case cases[] = {
      {"exit 0", 0}, {"exit 7", 7}, {"kill -KILL $$", 128 + SIGKILL}, {"kill -TERM $$", 128 + SIGTERM}};
  SiteDir site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ServerProcess child("/bin/sh", site, {"-c", c.script});
    EXPECT_EQ(child.WaitExit(), c.status);
    // A child can be reaped just once, so the second call, with no time to wait, has to answer
    // from the stored status.
    EXPECT_EQ(child.WaitExit(0ms), c.status) << "the status stays known after the reap";
  }
}

/// The bit of `signal_number` in a mask line of /proc/PID/status ("SigBlk:\t0000000000010000").
bool MaskHas(const std::string& status, const std::string& field, int signal_number) {
  size_t at = status.find(field + ":\t");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << field << " in " << status;
    // Callers expect the bit to be clear, so answering true makes them fail as well when the field
    // is missing.
    return true;
  }
  // The 2 skips the colon and the tab, and the 16 hex digits are a 64-bit mask in which signal n
  // is bit n - 1: SIGTERM, 15, is bit 14, or 0x4000.
  unsigned long long mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  return ((mask >> (signal_number - 1)) & 1U) != 0;
}

TEST(ServerProcess, ChildGetsDefaultSignalsWhateverTheTestBlocksOrIgnores) {
  SiteDir site;
  // The server stops on SIGTERM and reloads on SIGHUP, so neither may reach it blocked or ignored.
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  sigset_t mask_before;
  // A blocked signal and an ignored one both carry over through fork and exec, so the child would
  // inherit this state unless the harness resets it. Both are put back right after the start,
  // before a failed check on the child can leave the test early.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &hup, &mask_before), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction term_before {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &term_before), 0);
  // grep is started directly, so /proc/self is the very process the harness launched.
  ServerProcess child("/bin/grep", site, {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  ASSERT_EQ(sigaction(SIGTERM, &term_before, nullptr), 0);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mask_before, nullptr), 0);

  ASSERT_EQ(child.WaitExit(), 0);
  ASSERT_TRUE(child.WaitForStdout("SigIgn:"));
  const std::string status = child.Stdout();
  EXPECT_FALSE(MaskHas(status, "SigBlk", SIGHUP)) << status;
  EXPECT_FALSE(MaskHas(status, "SigIgn", SIGTERM)) << status;
}

TEST(ServerProcess, SignalReachesTheRunningChild) {
  SiteDir site;
  // The trap is set before "ready" is printed, so waiting for that word ensures the signal does
  // not meet the default action, which would end the shell. The shell runs a trap once its current
  // command ends, so the short sleeps keep the answer prompt.
  ServerProcess child("/bin/sh", site,
                      {"-c",
                       "trap 'echo got-hup' HUP; echo ready; i=0; "
                       "while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done"});
  ASSERT_TRUE(child.WaitForStdout("ready"));
  child.Signal(SIGHUP);
  EXPECT_TRUE(child.WaitForStdout("got-hup"));
  EXPECT_TRUE(child.Running()) << "a trapped signal does not end the child";
}

TEST(ServerProcess, DestructorStopsAndReapsTheChild) {
  struct Case {
    const char* name;
    const char* prefix;
  };
  // The second child ignores SIGTERM, so only the SIGKILL after the grace period ends it.
  const Case cases[] = {{"stops on SIGTERM", ""}, {"ignores SIGTERM", "trap '' TERM; "}};
  SiteDir site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = -1;
    {
      // The loop lasts about 20 s, well past the 5 s grace period, so the child cannot simply have
      // finished by itself. Waiting for "up" makes sure the trap is in place before the destructor
      // sends SIGTERM.
      ServerProcess child("/bin/sh", site,
                          {"-c", std::string(c.prefix) +
                                     "echo up; i=0; while [ $i -lt 200 ]; do sleep 0.1; "
                                     "i=$((i+1)); done"});
      pid = child.Pid();
      ASSERT_TRUE(child.WaitForStdout("up"));
    }
    errno = 0;
    // Signal 0 delivers nothing and just checks that the process exists. An ended but unreaped
    // child still counts as existing, so ESRCH shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the child was not reaped";
  }
}

TEST(ServerProcess, WaitListeningSeesAListenerAndGivesUpWithoutOne) {
  SiteDir site;
  ServerProcess child("/bin/sh", site, {"-c", "sleep 5"});
  OneShotServer listener("");
  EXPECT_TRUE(child.WaitListening(listener.Port(), 2s));
  EXPECT_FALSE(child.WaitListening(FreePort(), 200ms));
  child.Signal(SIGKILL);
  // The wait makes the death certain before the last check, where the port still accepts
  // connections and the ended child alone must make the answer false.
  ASSERT_TRUE(child.WaitExit().has_value());
  EXPECT_FALSE(child.WaitListening(listener.Port(), 2s)) << "a dead process listens nowhere";
}

TEST(ServerProcess, WaitServingWantsTheLoadLineAndReloadWaitsForTheNextOne) {
  SiteDir site;
  // The listener accepts one connection, but the kernel completes later ones into the listen
  // queue, so the repeated probes from both children still succeed.
  OneShotServer listener("");
  // A stand-in server: its load line comes a moment after it listens, another on each SIGHUP.
  ServerProcess child("/bin/sh", site,
                      {"-c",
                       "trap 'echo Port: again' HUP; sleep 0.5; echo Port: 1; i=0; "
                       "while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done"});
  // 100 ms ends well before the line that comes after 0.5 s, so the port is open but the load line
  // is not there yet.
  EXPECT_FALSE(child.WaitServing(listener.Port(), 100ms)) << "listening is not yet serving";
  ASSERT_TRUE(child.WaitServing(listener.Port(), 5s));
  EXPECT_FALSE(child.WaitServing(FreePort(), 200ms)) << "a load line without a listener";
  EXPECT_TRUE(child.Reload());
  EXPECT_EQ(child.Stdout(), "Port: 1\nPort: again\n");

  // Ignoring SIGHUP keeps this child alive and silent, so Reload must run into its timeout.
  ServerProcess deaf("/bin/sh", site, {"-c", "trap '' HUP; echo Port: 1; sleep 5"});
  ASSERT_TRUE(deaf.WaitServing(listener.Port(), 5s));
  EXPECT_FALSE(deaf.Reload(300ms)) << "no second load line, so no reload";
}

TEST(ServerProcess, ChildInheritsNoTestSockets) {
  SiteDir site;
  OneShotServer listener("", /*hold_open=*/true);
  // Declared after the listener and so destroyed first: its close ends the serving thread's wait
  // for a request that is never sent, and the listener's destructor need not sit out the read
  // deadline.
  Client client(listener.Port());
  ASSERT_TRUE(client.Connected());
  // $$ is the shell's own id, so ls lists the descriptors the shell was given, not its own; a
  // socket among them would show as "socket:" and a number.
  ServerProcess child("/bin/sh", site, {"-c", "ls -l /proc/$$/fd/ && echo listed"});
  ASSERT_EQ(child.WaitExit(), 0);
  ASSERT_TRUE(child.WaitForStdout("listed"));
  EXPECT_EQ(child.Stdout().find("socket:"), std::string::npos) << child.Stdout();
  EXPECT_NE(child.Stdout().find("/dev/null"), std::string::npos) << "stdin is /dev/null";
}

TEST(ServerProcess, ReportsAProgramThatCannotStart) {
  SiteDir site;
  testing::TestPartResultArray failures;
  // These start with values the checks below reject, and are filled inside the block because a
  // failed check in there would be intercepted along with the expected one.
  pid_t pid = 0;
  bool running = true;
  bool saw_output = true;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    ServerProcess child("/nonexistent/tallowmere", site, {});
    pid = child.Pid();
    running = child.Running();
    saw_output = child.WaitForStdout("anything", 100ms);
  }
  EXPECT_EQ(pid, -1);
  EXPECT_FALSE(running);
  EXPECT_FALSE(saw_output);
  // This has to be an ASSERT, since the next check reads the first collected failure and must not
  // run when there is none.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("cannot start"),
            std::string::npos);
}

}  // namespace
}  // namespace e2e
