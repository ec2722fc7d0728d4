#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <utility>

extern char** environ;

#if !defined(TALLOWMERE_BINARY) || !defined(TALLOWMERE_SOURCE_DIR)
#error "the build defines TALLOWMERE_BINARY and TALLOWMERE_SOURCE_DIR for the e2e harness"
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// How every load line of the console view begins.
constexpr std::string_view kLoadLine = "Port: ";

/// Milliseconds left until `deadline` for poll(), rounded up so a wait never ends early and spins.
int PollMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

/// A socket connected to 127.0.0.1:port, or -1 (errno tells why).
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

/// Whether `port` can be bound on all addresses right now, as the server will bind it.
bool PortIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // No SO_REUSEADDR: a port still in TIME_WAIT counts as taken, which keeps the choice cautious.
  bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

/// Claims `port` for this test process against every other one on the machine: ctest runs the
/// tests as separate processes, which could otherwise both find the same port free and start
/// servers on it. The claim is a socket name in the abstract namespace, so it leaves no file and
/// ends with the process.
bool ClaimPort(int port) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "tallowmere-e2e-port-" + std::to_string(port);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] stays NUL
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return false;
  }
  static std::vector<int> claims;  // held open until the process ends
  claims.push_back(fd);
  return true;
}

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "fcntl(O_NONBLOCK): " << std::strerror(errno);
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

/// Writes `content` to `path` exactly; a failure is a failure of the test that asked for it.
void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace

int FreePort() {
  static std::mutex mutex;
  static std::set<int> handed_out;
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> range(10000, 32767);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int port = range(random);
    // Browsers refuse to load from 10080 (the one port of their blocked list in this range), so
    // the browser suites would see no answer at all.
    if (port == 10080) continue;
    // Never the same port twice in one run: an earlier server may still hold it.
    if (handed_out.count(port) != 0 || !ClaimPort(port) || !PortIsFree(port)) continue;
    handed_out.insert(port);
    return port;
  }
  ADD_FAILURE() << "no free port between 10000 and 32767";
  return 0;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// ---- SiteDir ----

SiteDir::SiteDir() {
  char name[] = "/tmp/tallowmere-e2e-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  root_ = name;
  port_ = FreePort();
  SetPort(port_);
  Write("options/loginfo.dat", "1,0,0\r\n");
  Write("options/sockets.dat", "16\r\n");
  Write("options/reload.dat", "\"/reload-test\"\r\n");
  Write("options/defaults.dat", "index.html\r\nindex.htm\r\n");
  Write("options/mime.dat",
        "html,text/html\r\ntxt,text/plain\r\ngif,image/gif\r\nbin,application/octet-stream\r\n");
  Write("options/domains.dat", "\"default.invalid\",\"www\"\r\n");
  Write("options/400.dat", kPage400);
  Write("options/404.dat", kPage404);
  const fs::path icons = fs::path(TALLOWMERE_SOURCE_DIR) / "example" / "options" / "IconS";
  for (const char* icon : {"Binary.gif", "Folder.gif"}) {
    std::string bytes = ReadFileBytes(icons / icon);
    if (bytes.empty()) ADD_FAILURE() << "missing icon " << icons / icon;
    Write(std::string("options/IconS/") + icon, bytes);
  }
  std::error_code error;
  fs::create_directories(root_ / "www", error);
  fs::create_directories(root_ / "logs", error);
  if (error) ADD_FAILURE() << "cannot create www/ or logs/: " << error.message();
}

SiteDir::~SiteDir() {
  if (root_.empty()) return;
  std::error_code ignored;  // a folder left behind in /tmp harms no later test
  fs::remove_all(root_, ignored);
}

void SiteDir::SetPort(int port) {
  port_ = port;
  Write("options/port.dat", std::to_string(port) + "\r\n");
}

std::optional<std::filesystem::path> SiteDir::Inside(const std::string& relative) const {
  if (root_.empty()) return std::nullopt;  // the constructor already reported why
  bool escapes = relative.empty() || relative.front() == '/' ||
                 relative.find('\0') != std::string::npos;
  for (const auto& part : fs::path(relative)) escapes = escapes || part == "..";
  if (escapes) {
    ADD_FAILURE() << "site path must stay inside the site folder: \"" << relative << '"';
    return std::nullopt;
  }
  return root_ / relative;
}

void SiteDir::Write(const std::string& relative, std::string_view content) {
  auto path = Inside(relative);
  if (!path) return;
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) {
    ADD_FAILURE() << "cannot create " << path->parent_path() << ": " << error.message();
    return;
  }
  WriteFile(*path, content);
}

std::string SiteDir::Read(const std::string& relative) const {
  auto path = Inside(relative);
  return path ? ReadFileBytes(*path) : std::string();
}

bool SiteDir::Exists(const std::string& relative) const {
  auto path = Inside(relative);
  std::error_code error;  // an unreadable entry counts as missing
  return path && fs::exists(fs::symlink_status(*path, error));
}

void SiteDir::Remove(const std::string& relative) {
  auto path = Inside(relative);
  if (!path) return;
  std::error_code error;
  fs::remove_all(*path, error);
  if (error) ADD_FAILURE() << "cannot remove " << *path << ": " << error.message();
}

// ---- ServerProcess ----

ServerProcess::ServerProcess(const SiteDir& site, std::vector<std::string> args)
    : ServerProcess(TALLOWMERE_BINARY, site, std::move(args)) {}

namespace {

/// With TALLOWMERE_E2E_WORKERS=K (the ThreadSanitizer run of the suite sets it), every site with
/// options gets "workers,K" in its http.dat, unless it names its own number of loops: the whole
/// suite then runs on K loops.
void AddWorkersRecord(const fs::path& cwd) {
  const char* workers = std::getenv("TALLOWMERE_E2E_WORKERS");
  if (workers == nullptr || *workers == '\0') return;
  std::error_code ignored;  // a site without options/ is a served folder's: nothing to add
  if (!fs::is_directory(cwd / "options", ignored)) return;
  const fs::path http = cwd / "options" / "http.dat";
  std::string text;
  {
    std::ifstream in(http, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (text.find("workers,") != std::string::npos) return;
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  text += std::string("workers,") + workers + "\r\n";
  std::ofstream out(http, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

ServerProcess::ServerProcess(std::string program, const SiteDir& site,
                             std::vector<std::string> args) {
  // Only a server started from its options files reads http.dat: one serving a folder is left
  // as it was asked for.
  const bool fromOptions = std::none_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--serve" || arg.empty() || arg.front() != '-';
  });
  if (fromOptions && program == TALLOWMERE_BINARY) AddWorkersRecord(site.Root());
  Start(program, site.Root(), args);
}

void ServerProcess::Start(const std::string& program, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int wake[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &wake[0], &wake[1]}) CloseFd(*fd);
    out_.closed = err_.closed = true;
    return;
  }

  // The child runs in the site folder, so a relative program path must be fixed first.
  std::error_code ignored;  // on failure the path stays as given and the spawn reports it
  const std::string path = fs::absolute(program, ignored).string();
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // The server must see SIGTERM, SIGHUP and SIGINT whatever this test process blocks or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGCHLD}) {
    sigaddset(&defaults, signal_number);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  int spawn_error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseFd(out[1]);
  CloseFd(err[1]);

  out_fd_ = out[0];
  err_fd_ = err[0];
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  if (spawn_error != 0) {
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(spawn_error);
    out_.closed = err_.closed = true;
    return;
  }
  pid_ = child;
  SetNonBlocking(out_fd_);
  SetNonBlocking(err_fd_);
  reader_ = std::thread([this] { ReadLoop(); });
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !TryReap()) {
    ::kill(pid_, SIGTERM);
    if (!WaitExit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (reader_.joinable()) {
    // The child is gone; its last output is in the pipes and the reader drains it before it stops.
    // Waking it matters when a grandchild still holds a pipe open and EOF never comes.
    char byte = 'x';
    if (::write(wake_write_, &byte, 1) != 1) ADD_FAILURE() << "cannot wake the reader thread";
    reader_.join();
  }
  for (int* fd : {&out_fd_, &err_fd_, &wake_read_, &wake_write_}) CloseFd(*fd);
}

void ServerProcess::ReadLoop() {
  // Reads what is there now; false once the pipe has closed.
  auto drain = [this](int fd, Stream& stream) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard lock(mutex_);
        stream.text.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;  // EOF, or an error that ends the stream just the same
    }
  };
  bool out_open = true;
  bool err_open = true;
  bool stopping = false;
  while ((out_open || err_open) && !stopping) {
    pollfd fds[3] = {{out_open ? out_fd_ : -1, POLLIN, 0},
                     {err_open ? err_fd_ : -1, POLLIN, 0},
                     {wake_read_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    stopping = fds[2].revents != 0;
    if (out_open && (fds[0].revents != 0 || stopping)) out_open = drain(out_fd_, out_);
    if (err_open && (fds[1].revents != 0 || stopping)) err_open = drain(err_fd_, err_);
  }
  std::lock_guard lock(mutex_);
  out_.closed = err_.closed = true;
  changed_.notify_all();
}

bool ServerProcess::WaitFor(const Stream& stream, std::string_view text,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    return stream.text.find(text) != std::string::npos || stream.closed;
  });
  return stream.text.find(text) != std::string::npos;
}

bool ServerProcess::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor(out_, text, timeout);
}

bool ServerProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor(err_, text, timeout);
}

bool ServerProcess::WaitListening(int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  do {
    if (!Running()) return false;
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return false;
}

::testing::AssertionResult ServerProcess::WaitServing(int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!WaitListening(port, timeout)) {
    return ::testing::AssertionFailure() << "not listening on port " << port << "; stderr: " << Stderr();
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (!WaitForStdout(kLoadLine, std::max(left, std::chrono::milliseconds(0)))) {
    return ::testing::AssertionFailure() << "no load line; stdout: " << Stdout()
                                         << "; stderr: " << Stderr();
  }
  return ::testing::AssertionSuccess();
}

std::size_t ServerProcess::LoadLines() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (std::size_t at = out_.text.find(kLoadLine); at != std::string::npos;
       at = out_.text.find(kLoadLine, at + 1)) {
    ++count;
  }
  return count;
}

bool ServerProcess::Reload(std::chrono::milliseconds timeout) {
  const std::size_t before = LoadLines();
  Signal(SIGHUP);
  const auto deadline = Clock::now() + timeout;
  while (LoadLines() == before) {
    if (Clock::now() >= deadline || !Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ServerProcess::Stdout() const {
  std::lock_guard lock(mutex_);
  return out_.text;
}

std::string ServerProcess::Stderr() const {
  std::lock_guard lock(mutex_);
  return err_.text;
}

void ServerProcess::Signal(int signal_number) {
  // An unreaped child keeps its pid, so this never reaches a stranger.
  if (pid_ > 0 && !exit_status_) ::kill(pid_, signal_number);
}

bool ServerProcess::TryReap() {
  if (pid_ <= 0 || exit_status_) return true;
  int status = 0;
  pid_t result = ::waitpid(pid_, &status, WNOHANG);
  if (result == 0 || (result < 0 && errno == EINTR)) return false;
  if (result < 0) {
    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    exit_status_ = -1;
    return true;
  }
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!TryReap()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_status_;
}

bool ServerProcess::Running() { return pid_ > 0 && !TryReap(); }

// ---- Date lines ----

namespace {

/// The seconds since 1970 that `text` names as an IMF-fixdate, its weekday the right one;
/// nothing for any other text.
std::optional<int64_t> ImfFixdate(std::string_view text) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  std::tm parts{};
  parts.tm_mday = number(5, 2);
  parts.tm_mon = -1;
  for (int m = 0; m < 12; ++m) {
    if (text.substr(8, 3) == kMonths[m]) parts.tm_mon = m;
  }
  parts.tm_year = number(12, 4) - 1900;
  parts.tm_hour = number(17, 2);
  parts.tm_min = number(20, 2);
  parts.tm_sec = number(23, 2);
  if (text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
      parts.tm_mday < 1 || parts.tm_mon < 0 || parts.tm_year < 70 || parts.tm_hour < 0 ||
      parts.tm_hour > 23 || parts.tm_min < 0 || parts.tm_min > 59 || parts.tm_sec < 0 ||
      parts.tm_sec > 60) {
    return std::nullopt;
  }
  const std::tm asked = parts;
  const time_t seconds = ::timegm(&parts);
  // timegm moves a day that does not exist (31 Feb) into the next month: it must stay put.
  if (parts.tm_mday != asked.tm_mday || parts.tm_mon != asked.tm_mon ||
      text.substr(0, 3) != kDays[parts.tm_wday]) {
    return std::nullopt;
  }
  return static_cast<int64_t>(seconds);
}

}  // namespace

std::string CheckedDates(std::string text, std::chrono::system_clock::time_point since) {
  const auto seconds = [](std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  };
  const int64_t earliest = seconds(since) - 1;
  const int64_t latest = seconds(std::chrono::system_clock::now()) + 1;
  for (std::size_t at = text.find("HTTP/1."); at != std::string::npos;
       at = text.find("HTTP/1.", at + 1)) {
    if (at > 0 && text[at - 1] != '\n') continue;  // a status line starts a line
    const std::size_t lineEnd = text.find("\r\n", at);
    if (lineEnd == std::string::npos) break;
    const std::size_t dateStart = lineEnd + 2;
    if (text.compare(dateStart, 6, "Date: ") != 0) continue;
    if (text.compare(dateStart, kDateChecked.size(), kDateChecked) == 0) continue;  // checked
    const std::size_t dateEnd = text.find("\r\n", dateStart);
    if (dateEnd == std::string::npos) break;
    const std::string value = text.substr(dateStart + 6, dateEnd - dateStart - 6);
    const std::optional<int64_t> date = ImfFixdate(value);
    if (!date || *date < earliest || *date > latest) {
      ADD_FAILURE() << "Date: " << value << " is no IMF-fixdate from " << earliest << " to "
                    << latest;
      continue;
    }
    text.replace(dateStart, dateEnd + 2 - dateStart, kDateChecked);
  }
  return text;
}

std::string CheckedDates(std::string text) {
  return CheckedDates(std::move(text), std::chrono::system_clock::now() - std::chrono::seconds(10));
}

std::string Dated(std::string_view answer) {
  const std::size_t lineEnd = answer.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::string(answer);
  std::string dated(answer.substr(0, lineEnd + 2));
  dated += kDateChecked;
  dated += answer.substr(lineEnd + 2);
  return dated;
}

// ---- Exchange and Client ----

std::string Exchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
  const auto since = std::chrono::system_clock::now();
  return CheckedDates(RawExchange(port, request, timeout), since);
}

std::string RawExchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
  Client client(port);
  if (!client.Connected()) return {};
  client.Send(request);  // a server that answers early may close before it read everything
  // WaitClosed keeps what arrives, and ReadSome hands it over as it came.
  client.WaitClosed(timeout);
  return client.ReadSome(std::chrono::milliseconds(0));
}

Client::Client(int port) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    fd_ = ConnectLoopback(port);
    if (fd_ >= 0 || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd_ >= 0) SetNonBlocking(fd_);
}

Client::~Client() { Close(); }

bool Client::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd_, POLLOUT, 0};
      if (Clock::now() >= deadline || ::poll(&room, 1, PollMs(deadline)) < 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void Client::Fill(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || peer_closed_) return;
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, PollMs(Clock::now() + timeout)) <= 0) return;  // timeout or EINTR
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n > 0) {
    pending_.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    peer_closed_ = true;  // EOF, or a reset: either way the server is done with us
  }
}

std::string Client::ReadSome(std::chrono::milliseconds timeout) {
  if (pending_.empty()) Fill(timeout);
  return std::exchange(pending_, {});
}

std::string Client::ReadAll(std::chrono::milliseconds timeout) {
  const auto since = std::chrono::system_clock::now();
  const auto deadline = Clock::now() + timeout;
  while (fd_ >= 0 && !peer_closed_ && Clock::now() < deadline) {
    Fill(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  // An answer that was waiting before this call began may be older than the call.
  return CheckedDates(std::exchange(pending_, {}), since - std::chrono::seconds(10));
}

bool Client::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fd_ >= 0 && !peer_closed_ && Clock::now() < deadline) {
    Fill(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  return peer_closed_;
}

void Client::Close() { CloseFd(fd_); }

}  // namespace e2e
