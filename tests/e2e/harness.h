#pragma once
// The end-to-end harness: a throw-away site folder, the real server binary running in it with its
// output captured, and loopback clients to talk to it. POSIX, the standard library and the test
// framework's failures only; it never reaches past 127.0.0.1 nor signals a process it did not start.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

/// The bad-request answer SiteDir writes to options/400.dat, byte for byte.
inline constexpr std::string_view kPage400 =
    "HTTP/1.0 400 Bad Request\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 12\r\n"
    "Connection: close\r\n"
    "\r\n"
    "test-page400";

/// The not-found answer SiteDir writes to options/404.dat, byte for byte.
inline constexpr std::string_view kPage404 =
    "HTTP/1.0 404 Not Found\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 12\r\n"
    "Connection: close\r\n"
    "\r\n"
    "test-page404";

/// A TCP port that nothing listens on right now, between 10000 and 32767: the server stores its
/// port as a signed 16-bit number, and Linux hands out ephemeral ports above that, so the port is
/// picked at random in range, claimed against the other test processes running at the same
/// time, and checked by binding it on all addresses (the server's bind).
int FreePort();

/// The whole content of a file, or "" when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

/// A temporary working directory laid out like a site (options/, options/IconS/, www/, logs/),
/// removed with everything in it when the object goes away.
class SiteDir {
 public:
  /// The texts of options/400.dat and options/404.dat, also reachable through the class.
  static constexpr std::string_view kPage400 = e2e::kPage400;
  static constexpr std::string_view kPage404 = e2e::kPage404;

  /// Creates /tmp/tallowmere-e2e-XXXXXX with the nine options files (CR LF line ends), the two
  /// icons of the example site, and empty www/ and logs/. The only host is "default.invalid",
  /// served from www, so every request lands in www/.
  SiteDir();
  ~SiteDir();
  SiteDir(const SiteDir&) = delete;
  SiteDir& operator=(const SiteDir&) = delete;

  /// The folder itself: the server's working directory.
  const std::filesystem::path& Root() const { return root_; }
  /// The port written to options/port.dat.
  int Port() const { return port_; }
  /// Rewrites options/port.dat (read by the server at its next start or reload).
  void SetPort(int port);

  /// Writes `content` to Root()/relative, creating parent folders; `relative` uses '/'.
  /// Paths that would leave the site folder are refused with a test failure.
  void Write(const std::string& relative, std::string_view content);
  /// The content of Root()/relative, "" when missing.
  std::string Read(const std::string& relative) const;
  /// Whether anything exists at Root()/relative.
  bool Exists(const std::string& relative) const;
  /// Removes Root()/relative, a folder with everything in it; never anything outside Root().
  void Remove(const std::string& relative);

 private:
  /// Root()/relative, or nothing (with a test failure) when `relative` would leave Root().
  std::optional<std::filesystem::path> Inside(const std::string& relative) const;

  std::filesystem::path root_;
  int port_ = 0;
};

/// The server binary (or, for the harness's own tests, another program) running in a site folder,
/// stdin from /dev/null, stdout and stderr drained by a reader thread into strings.
class ServerProcess {
 public:
  /// Starts the built server in site.Root() with `args`.
  explicit ServerProcess(const SiteDir& site, std::vector<std::string> args = {"--no-window"});
  /// Starts `program` (a path) in site.Root() with `args`; lets the harness test itself.
  ServerProcess(std::string program, const SiteDir& site, std::vector<std::string> args);
  /// If still running: SIGTERM, up to 5 s to exit, then SIGKILL; always reaps.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// The child's process id (-1 when it could not be started).
  pid_t Pid() const { return pid_; }

  /// True once stdout holds `text`; false at the timeout or when stdout closed without it.
  bool WaitForStdout(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// True once stderr holds `text`; false at the timeout or when stderr closed without it.
  bool WaitForStderr(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Connects to 127.0.0.1:port again and again (closing each probe) until it succeeds; false at
  /// the timeout or as soon as the process has ended.
  bool WaitListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// The start every test of a running server waits for: WaitListening, then the first load
  /// line on stdout, so a later Reload can tell its own line. A failure carries stderr.
  ::testing::AssertionResult WaitServing(int port,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Reloads with SIGHUP and waits until that load has printed its line on stdout (its log lines
  /// are written by then); false at the timeout.
  bool Reload(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  /// Everything the child wrote to stdout so far.
  std::string Stdout() const;
  /// Everything the child wrote to stderr so far.
  std::string Stderr() const;

  /// Sends `signal_number` to the child, unless it has already been reaped.
  void Signal(int signal_number);
  /// The exit status, or 128 + the signal when a signal ended it; nullopt at the timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Whether the child is still running (reaps it when it has ended).
  bool Running();

 private:
  /// One captured stream: what arrived and whether its pipe has closed.
  struct Stream {
    std::string text;
    bool closed = false;
  };

  void Start(const std::string& program, const std::filesystem::path& cwd,
             const std::vector<std::string>& args);
  /// The reader thread: polls both pipes (and the wake pipe) until both close or Stop is asked.
  void ReadLoop();
  bool WaitFor(const Stream& stream, std::string_view text, std::chrono::milliseconds timeout);
  /// Load lines on stdout so far: each load of the console view prints one.
  std::size_t LoadLines() const;
  /// Reaps the child without waiting; true when it has been reaped (now or before).
  bool TryReap();

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Stream out_;
  Stream err_;
  std::thread reader_;
};

/// What stands in a text for a Date line that was checked: right after a status line, an
/// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") of the seconds the answer was read in. The
/// answers a test expects hold it wherever a Date line must be (Dated), so the rest of an answer
/// is still compared byte for byte, and a Date line missing or extra shows as a difference.
inline constexpr std::string_view kDateChecked = "Date: <a recent IMF-fixdate>\r\n";

/// `text` (answers as read) with each Date line that follows a status line ("HTTP/1.x ...")
/// replaced by kDateChecked when it holds an IMF-fixdate from a second before `since` to a second
/// after now; one that does not stays as it was and fails the test. A line checked before is
/// left as it is.
std::string CheckedDates(std::string text, std::chrono::system_clock::time_point since);
/// CheckedDates for answers read within the last ten seconds.
std::string CheckedDates(std::string text);

/// `answer` with kDateChecked after its status line: the answer a test expects of a head the
/// server builds. Each answer of a stream is dated on its own.
std::string Dated(std::string_view answer);

/// Connects to 127.0.0.1:port, sends all of `request`, reads until the server closes (or until the
/// timeout, then returns what arrived), and closes; the Date lines are checked (CheckedDates).
std::string Exchange(int port, std::string_view request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
/// Exchange with the bytes exactly as they came, Date lines included.
std::string RawExchange(int port, std::string_view request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// One loopback connection, for tests that need to pace what they send and read.
class Client {
 public:
  /// Connects to 127.0.0.1:port, retrying refused connections for up to 2 s.
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Whether the connection was made and has not been closed by Close().
  bool Connected() const { return fd_ >= 0; }
  /// Sends all of `bytes` (waiting up to 10 s for room); false when the connection failed.
  bool Send(std::string_view bytes);
  /// Whatever arrives within `timeout` ("" on EOF or timeout), as it came: a piece may end
  /// inside a Date line, so its caller checks the dates (CheckedDates) once the answer is whole.
  std::string ReadSome(std::chrono::milliseconds timeout);
  /// Everything until EOF, or what arrived by the timeout, with the Date lines checked
  /// (CheckedDates).
  std::string ReadAll(std::chrono::milliseconds timeout);
  /// True when the server closed the connection (EOF or reset) within `timeout`. Bytes that
  /// arrive meanwhile are kept for the next ReadSome / ReadAll.
  bool WaitClosed(std::chrono::milliseconds timeout);
  /// Closes our end.
  void Close();
  /// The socket, for tests that need a raw call (shutdown, SO_LINGER).
  int Fd() const { return fd_; }

 private:
  /// Waits up to `timeout` for bytes and appends what one read gives to pending_; EOF or a
  /// reset sets peer_closed_.
  void Fill(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool peer_closed_ = false;
  std::string pending_;
};

}  // namespace e2e
