// The server as a process: what a start writes, what it refuses, its own control requests (reload
// and icons), its fatal messages, its pool of slots, its signals and its command line. Every test
// runs the real binary in a throw-away site folder and talks to it over loopback.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

/// The eleven lines every load writes to logs/main.log, in order.
const std::vector<std::string> kLoadLines = {
    "Loaded Log Info; Loading Port",
    "Loading Sockets",
    "Loading Reload String",
    "Loading \"Index\" Page Names",
    "Loading MIME types",
    "Loading Domains",
    "Loading BAD REQUEST page",
    "Loading FourOhFour Page",
    "Creating Sockets.",
    "Booting Incomming Socket",
    "Bootstrapped Load Completed.",
};

/// The exact answer to the reload request.
const std::string kReloadAnswer = Dated(
    "HTTP/1.0 200 Ok\r\n"
    "Cache-Control: no-store\r\n"
    "Connection: close\r\n"
    "Content-Type: TEXT/PLAIN\r\n"
    "\r\n"
    "RELOAD COMPLETE.");

/// The head of every icon answer; the icon's bytes (or nothing) follow it.
const std::string kIconHead = Dated(
    "HTTP/1.0 200 Ok\r\n"
    "Cache-Control: max-age=500\r\n"
    "Connection: close\r\n"
    "Content-Type: image/gif\r\n"
    "\r\n");

/// The line the console prints after every load.
std::string ConsoleLine(int port, int sockets, bool log, bool lock, bool refer) {
  auto yes = [](bool on) { return on ? "Yes" : "No"; };
  return "Port: " + std::to_string(port) + "  Sockets: " + std::to_string(sockets) +
         "  Log to file: " + yes(log) + "  Lock Log: " + yes(lock) +
         "  Refer Logging: " + yes(refer) + "\n";
}

/// The lines of logs/main.log that a load wrote (the accept lines of connections left out).
std::vector<std::string> LoadLinesIn(const SiteDir& site) {
  std::vector<std::string> lines;
  for (auto& line : Lines(site.Read("logs/main.log")))
    if (!line.starts_with("Incomming request from ")) lines.push_back(std::move(line));
  return lines;
}

/// The load lines `loads` times over.
std::vector<std::string> LoadLinesTimes(int loads) {
  std::vector<std::string> lines;
  for (int i = 0; i < loads; ++i) lines.insert(lines.end(), kLoadLines.begin(), kLoadLines.end());
  return lines;
}

/// Polls `condition` until it holds or `timeout` passes; whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

/// How many accept lines logs/main.log holds.
int AcceptLines(const SiteDir& site) {
  int count = 0;
  for (const auto& line : Lines(site.Read("logs/main.log")))
    if (line.starts_with("Incomming request from ")) ++count;
  return count;
}

/// Waits for the process's output pipes to close (it has ended) and returns its stderr.
std::string FinalStderr(ServerProcess& proc) {
  proc.WaitForStderr(kNeverPrinted, 5s);
  return proc.Stderr();
}

// ---- start-up and intake ----

TEST(Startup, WritesTheElevenLoadLinesAndTheConsoleLine) {
  SiteDir site;
  ServerProcess proc(site);
  const std::string line = ConsoleLine(site.Port(), 16, true, false, false);
  ASSERT_TRUE(proc.WaitForStdout(line)) << proc.Stdout() << proc.Stderr();
  // Nothing has connected yet, so the log holds the load and nothing else.
  std::string expected;
  for (const auto& text : kLoadLines) expected += text + "\r\n";
  EXPECT_EQ(site.Read("logs/main.log"), expected);
  EXPECT_EQ(proc.Stdout(), line) << "stdout is no terminal: no live connection count";

  ASSERT_TRUE(proc.WaitListening(site.Port()));
  ASSERT_TRUE(WaitUntil([&] { return AcceptLines(site) >= 1; }));
  const std::regex accept(R"(Incomming request from 127\.0\.0\.1 on socket \d+)");
  for (const auto& text : Lines(site.Read("logs/main.log"))) {
    if (text.starts_with("Incomming")) {
      EXPECT_TRUE(std::regex_match(text, accept)) << text;
    }
  }
  StopCleanly(proc);
}

TEST(Startup, CreatesAMissingLogsFolder) {
  SiteDir site;
  site.Remove("logs");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitForStdout("Refer Logging: No\n")) << proc.Stderr();
  EXPECT_EQ(LoadLinesIn(site), kLoadLines);
  StopCleanly(proc);
}

/// Builds a GET of /hello.txt padded with a header to exactly `length` characters; `complete`
/// decides whether it ends with the empty line.
std::string PaddedRequest(std::size_t length, bool complete) {
  const std::string head = "GET /hello.txt HTTP/1.0\r\nX-Pad: ";
  const std::string tail = complete ? "\r\n\r\n" : "\r\n";
  return head + std::string(length - head.size() - tail.size(), 'p') + tail;
}

TEST(Startup, AnswersBadRequestsWithPage400AndServesTheRest) {
  SiteDir site;
  site.Write("www/hello.txt", kHelloBody);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {"POST", "POST /hello.txt HTTP/1.0\r\n\r\n", std::string(kPage400)},
      {"HEAD", "HEAD /hello.txt HTTP/1.0\r\n\r\n",
       FileHead(site, "www/hello.txt", "200 Ok", "text/plain", 15)},
      {"HEADER", "HEADER /hello.txt HTTP/1.0\r\n\r\n", std::string(kPage400)},
      {"another method, never completed", "PUT /hello.txt HTTP/1.0\r\n", std::string(kPage400)},
      {"binary noise", std::string("\x16\x03\x01\x02\x00\x01\x00", 7), std::string(kPage400)},
      {"lower-case get", "get /hello.txt HTTP/1.0\r\n\r\n", HelloAnswer(site)},
      {"exactly 20000 characters", PaddedRequest(20000, true), HelloAnswer(site)},
      {"20001 characters", PaddedRequest(20001, true), std::string(kPage400)},
      {"20001 characters, never completed", PaddedRequest(20001, false), std::string(kPage400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(site.Port(), c.request), c.answer);
  }

  // Three characters are too few to judge: the answer waits for the fifth.
  Client client(site.Port());
  ASSERT_TRUE(client.Send("POS"));
  EXPECT_EQ(client.ReadSome(500ms), "") << "answered before the method could be told";
  ASSERT_TRUE(client.Send("T / HTTP/1.0\r\n"));
  EXPECT_EQ(client.ReadAll(10s), kPage400);
  StopCleanly(proc);
}

// ---- the reload request and SIGHUP ----

TEST(Reload, RequestReloadsEveryOptionAndAnswersExactly) {
  SiteDir site;
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitForStdout(ConsoleLine(site.Port(), 16, true, false, false)));
  ASSERT_TRUE(proc.WaitListening(site.Port()));
  ASSERT_EQ(Exchange(site.Port(), Get("/missing.txt")), kPage404);

  // A prefix that differs in case is no reload: it goes on to resolution and finds nothing.
  EXPECT_EQ(Exchange(site.Port(), Get("/RELOAD-test")), kPage404);
  EXPECT_EQ(LoadLinesIn(site), LoadLinesTimes(1));

  const std::string newPage404 = "HTTP/1.0 404 Not Found\r\n\r\nreloaded-404";
  const int oldPort = site.Port();
  const int newPort = FreePort();
  site.SetPort(newPort);
  site.Write("options/404.dat", newPage404);
  site.Write("options/sockets.dat", "4\r\n");
  site.Write("options/loginfo.dat", "1,0,1\r\n");
  // Anything after the prefix in the request line does not matter.
  EXPECT_EQ(Exchange(oldPort, "GET /reload-test?now HTTP/1.0\r\n\r\n"), kReloadAnswer);

  EXPECT_EQ(LoadLinesIn(site), LoadLinesTimes(2));
  EXPECT_TRUE(proc.WaitForStdout(ConsoleLine(newPort, 4, true, false, true)));
  ASSERT_TRUE(proc.WaitListening(newPort));
  EXPECT_EQ(Exchange(newPort, Get("/missing.txt")), newPage404);
  StopCleanly(proc);
}

TEST(Reload, SighupReloadsWithoutAnsweringAnyone) {
  SiteDir site;
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  Client idle(site.Port());
  ASSERT_TRUE(idle.Connected());
  ASSERT_TRUE(WaitUntil([&] { return AcceptLines(site) >= 2; }));  // the probe, then `idle`

  site.Write("options/404.dat", "HTTP/1.0 404 Not Found\r\n\r\nafter-sighup");
  site.Write("options/loginfo.dat", "1,0,1\r\n");
  proc.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return LoadLinesIn(site).size() >= 22; }));
  EXPECT_EQ(LoadLinesIn(site), LoadLinesTimes(2));
  EXPECT_TRUE(proc.WaitForStdout(ConsoleLine(site.Port(), 16, true, false, true)));
  EXPECT_EQ(Exchange(site.Port(), Get("/missing.txt")),
            "HTTP/1.0 404 Not Found\r\n\r\nafter-sighup");
  // The connection that was open through the reload got nothing and is still open.
  EXPECT_EQ(idle.ReadSome(300ms), "");
  EXPECT_FALSE(idle.WaitClosed(200ms));
  StopCleanly(proc);
}

// ---- icons ----

TEST(Icons, ServesTheTwoIconsAndNothingOutsideTheirFolder) {
  SiteDir site;
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string binary = site.Read("options/IconS/Binary.gif");
  const std::string folder = site.Read("options/IconS/Folder.gif");
  ASSERT_FALSE(binary.empty());

  struct Case {
    const char* line;  // the request line, without its line end
    std::string body;
  };
  const Case cases[] = {
      {"GET /?WS=Binary.gif HTTP/1.0", binary},
      {"GET /?WS=Folder.gif HTTP/1.0", folder},
      {"GET /?WS=folder.GIF HTTP/1.0", folder},  // names match without regard to case
      // Names that are no plain file name, or name no icon: the icon head and an empty body.
      {"GET /?WS=../400.dat HTTP/1.0", ""},
      {"GET /?WS=..\\400.dat HTTP/1.0", ""},
      {"GET /?WS=/etc/passwd HTTP/1.0", ""},
      {"GET /?WS=.. HTTP/1.0", ""},
      {"GET /?WS=. HTTP/1.0", ""},
      {"GET /?WS=*.gif HTTP/1.0", ""},
      {"GET /?WS=Bin?ry.gif HTTP/1.0", ""},
      {"GET /?WS= HTTP/1.0", ""},
      {"GET /?WS=%2e%2e%2f400.dat HTTP/1.0", ""},
      {"GET /?WS=Missing.gif HTTP/1.0", ""},
      {"GET /?WS=Folder.gif", ""},  // no blank: the name runs on through the line ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Exchange(site.Port(), std::string(c.line) + "\r\n\r\n"),
              std::string(kIconHead) + c.body);
  }
  StopCleanly(proc);
}

// ---- fatal messages ----

TEST(Fatal, MissingFilesAndInvalidValuesEndTheStartWithStatusOne) {
  struct Case {
    const char* name;
    std::function<void(SiteDir&)> spoil;
    std::string message;
  };
  auto missing = [](const char* path) {
    return "Fatal Error.  The file \"" + std::string(path) +
           "\" Could not be located; Program Closing.\n";
  };
  auto invalid = [](const char* path) {
    return "Fatal Error.  The file \"" + std::string(path) +
           "\" holds an invalid value; Program Closing.\n";
  };
  const Case cases[] = {
      {"no loginfo.dat", [](SiteDir& s) { s.Remove("options/loginfo.dat"); },
       missing("options\\loginfo.dat")},
      {"no mime.dat", [](SiteDir& s) { s.Remove("options/mime.dat"); },
       missing("options\\mime.dat")},
      {"no 404.dat", [](SiteDir& s) { s.Remove("options/404.dat"); },
       missing("options\\404.dat")},
      {"a folder named port.dat",
       [](SiteDir& s) {
         s.Remove("options/port.dat");
         s.Write("options/port.dat/inside.txt", "x");
       },
       missing("options\\port.dat")},
      {"port 0", [](SiteDir& s) { s.Write("options/port.dat", "0\r\n"); },
       invalid("options\\port.dat")},
      {"port 70000", [](SiteDir& s) { s.Write("options/port.dat", "70000\r\n"); },
       invalid("options\\port.dat")},
      {"sockets 0", [](SiteDir& s) { s.Write("options/sockets.dat", "0\r\n"); },
       invalid("options\\sockets.dat")},
      {"sockets 1024", [](SiteDir& s) { s.Write("options/sockets.dat", "1024\r\n"); },
       invalid("options\\sockets.dat")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiteDir site;
    site.Remove("logs");
    c.spoil(site);
    ServerProcess proc(site);
    EXPECT_EQ(proc.WaitExit(), std::optional<int>(1));
    EXPECT_EQ(FinalStderr(proc), c.message);
    EXPECT_EQ(proc.Stdout(), "") << "no load completed, so no console line";
    EXPECT_FALSE(site.Exists("logs")) << "a start that failed left a logs folder behind";
  }
}

TEST(Fatal, AFolderWithoutOptionsGetsTheFatalTextThenAHint) {
  SiteDir site;
  site.Remove("options");
  site.Remove("logs");
  ServerProcess proc(site);
  EXPECT_EQ(proc.WaitExit(), std::optional<int>(1));
  EXPECT_EQ(FinalStderr(proc),
            "Fatal Error.  The file \"options\\loginfo.dat\" Could not be located; Program "
            "Closing.\n"
            "tallowmere: no options/ folder here: start it in a folder that holds one (as "
            "example/ does), or serve any folder with: tallowmere --serve DIR\n");
  EXPECT_FALSE(site.Exists("logs"));
}

TEST(Fatal, AFailedStartKeepsItsLinesInALogFolderThatWasThere) {
  SiteDir site;  // logs/ exists
  site.Remove("options/domains.dat");
  ServerProcess proc(site);
  EXPECT_EQ(proc.WaitExit(), std::optional<int>(1));
  EXPECT_EQ(LoadLinesIn(site), std::vector<std::string>(kLoadLines.begin(), kLoadLines.begin() + 6))
      << "the lines up to the missing file, as a start always wrote them";
}

TEST(Fatal, AReloadThatFindsAnInvalidValueEndsTheServer) {
  SiteDir site;
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  site.Write("options/sockets.dat", "1024\r\n");
  EXPECT_EQ(Exchange(site.Port(), Get("/reload-test")), "") << "no reload answer is sent";
  EXPECT_EQ(proc.WaitExit(), std::optional<int>(1));
  EXPECT_EQ(FinalStderr(proc),
            "Fatal Error.  The file \"options\\sockets.dat\" holds an invalid value; "
            "Program Closing.\n");
}

/// A socket of this test listening on all addresses at `port`, so the server cannot have it.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    held_ = fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0;
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  /// Whether the port is ours.
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST(Fatal, APortInUseEndsTheStartButNotAReload) {
  SiteDir site;
  {
    PortHolder taken(site.Port());
    ASSERT_TRUE(taken.Held());
    ServerProcess proc(site);
    EXPECT_EQ(proc.WaitExit(), std::optional<int>(1));
    const std::string err = FinalStderr(proc);
    const std::string start =
        "Fatal Error.  Port " + std::to_string(site.Port()) + " could not be opened for listening (";
    EXPECT_TRUE(err.starts_with(start)) << err;
    EXPECT_TRUE(err.ends_with("); Program Closing.\n")) << err;
  }

  // Serving already, a reload onto a taken port logs it and goes on listening where it was.
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int oldPort = site.Port();
  const int takenPort = FreePort();
  PortHolder taken(takenPort);
  ASSERT_TRUE(taken.Held());
  site.SetPort(takenPort);
  EXPECT_EQ(Exchange(oldPort, Get("/reload-test")), kReloadAnswer);
  const auto lines = Lines(site.Read("logs/main.log"));
  const std::string refused = "Could not listen on port " + std::to_string(takenPort);
  EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end()) << refused;
  EXPECT_TRUE(proc.WaitForStdout(ConsoleLine(oldPort, 16, true, false, false) +
                                 ConsoleLine(oldPort, 16, true, false, false)));
  EXPECT_EQ(Exchange(oldPort, Get("/missing.txt")), kPage404);
  StopCleanly(proc);
}

// ---- the pool ----

TEST(Pool, AThirdClientWaitsForOneOfTwoIdleSlots) {
  SiteDir site;
  site.Write("options/sockets.dat", "2\r\n");
  site.Write("www/hello.txt", kHelloBody);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const auto connected = std::chrono::steady_clock::now();
  Client first(site.Port());
  Client second(site.Port());
  ASSERT_TRUE(first.Connected() && second.Connected());
  // The listening probe, then both idle clients: both slots are held once all three were taken.
  ASSERT_TRUE(WaitUntil([&] { return AcceptLines(site) == 3; }));

  Client third(site.Port());
  ASSERT_TRUE(third.Connected()) << "the listen backlog holds the third connection";
  ASSERT_TRUE(third.Send(Get("/hello.txt")));
  // Two clients that have sent nothing for five seconds are the slowest of requests, and one
  // would rightly give its slot to the third: the wait is watched only inside that grace, which
  // a loaded machine may have used up partly before the third arrived.
  const auto graceLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
      connected + 4500ms - std::chrono::steady_clock::now());
  const auto watched = std::min<std::chrono::milliseconds>(1500ms, graceLeft);
  if (watched > 0ms) {
    EXPECT_EQ(third.ReadSome(watched), "") << "served although both slots were busy";
    EXPECT_EQ(AcceptLines(site), 3);
  }

  first.Close();
  EXPECT_EQ(third.ReadAll(15s), HelloAnswer(site));
  const bool servedInsideGrace = std::chrono::steady_clock::now() < connected + 5000ms;
  EXPECT_EQ(AcceptLines(site), 4);
  if (servedInsideGrace) {
    EXPECT_FALSE(second.WaitClosed(100ms)) << "the other idle client keeps its slot";
  }
  StopCleanly(proc);
}

// ---- signals and the command line ----

TEST(Signals, TermAndIntStopCleanlyAndFlushTheHeldLog) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    SiteDir site;
    site.Write("options/loginfo.dat", "1,1,0\r\n");
    site.Write("www/hello.txt", kHelloBody);
    ServerProcess proc(site);
    ASSERT_TRUE(proc.WaitForStdout(ConsoleLine(site.Port(), 16, true, true, false)));
    ASSERT_TRUE(proc.WaitListening(site.Port()));
    Client idle(site.Port());
    ASSERT_TRUE(idle.Connected());
    // Connections are taken in the order they came, so once this is answered `idle` has a slot.
    EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt")), HelloAnswer(site));

    proc.Signal(signal_number);
    EXPECT_EQ(proc.WaitExit(), std::optional<int>(0));
    EXPECT_EQ(FinalStderr(proc), "");
    EXPECT_TRUE(idle.WaitClosed(5s)) << "open connections are closed on the way out";
    EXPECT_FALSE(Client(site.Port()).Connected()) << "the listener is closed";

    // The held log reaches the file whole: the load, then the probe and both clients.
    const auto lines = Lines(site.Read("logs/main.log"));
    EXPECT_EQ(LoadLinesIn(site), kLoadLines);
    EXPECT_EQ(lines.size(), kLoadLines.size() + 3);
  }
}

TEST(CommandLine, HelpVersionAndUnknownFlags) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stdoutStart;  // what stdout begins with ("" for nothing at all)
    const char* stderrHolds;  // what stderr holds ("" for nothing at all)
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: tallowmere", ""},
      {{"--version"}, 0, "tallowmere ", ""},
      {{"--bogus"}, 2, "", "Usage: tallowmere"},
      {{"--no-window", "one", "two"}, 2, "", "Usage: tallowmere"},  // one folder at most
      {{"--port", "8000"}, 2, "", "tallowmere: --port goes with --serve DIR\n\nUsage: tallowmere"},
      {{"--serve"}, 2, "", "tallowmere: --serve needs a folder\n\nUsage: tallowmere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : ""));
    SiteDir site;
    ServerProcess proc(site, c.args);
    EXPECT_EQ(proc.WaitExit(), std::optional<int>(c.status));
    const std::string err = FinalStderr(proc);
    const std::string out = proc.Stdout();
    if (*c.stdoutStart == '\0') {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_TRUE(out.starts_with(c.stdoutStart)) << out;
      EXPECT_TRUE(out.ends_with("\n")) << out;
    }
    if (*c.stderrHolds == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.stderrHolds), std::string::npos) << err;
    }
    EXPECT_FALSE(site.Exists("logs/main.log")) << "the server must not have started";
  }
}

}  // namespace
}  // namespace e2e
