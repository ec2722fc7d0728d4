// One folder served with one command (--serve DIR): the real binary, started in a working folder
// that holds options of its own (which must not count), serving a scratch folder over loopback.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Every entry below `root`, folders with "/" and files with their bytes, so that a test can
/// tell that nothing was added, removed or changed.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    tree[relative] = entry.is_directory() ? "/" : ReadFileBytes(entry.path());
  }
  return tree;
}

/// Writes `content` to `folder`/relative, creating the folders on the way.
void WriteInto(const fs::path& folder, const std::string& relative, std::string_view content) {
  const fs::path path = folder / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

/// The server's arguments for serving `folder` on `port`, without the window.
std::vector<std::string> ServeArgs(const fs::path& folder, int port,
                                   std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--no-window", "--serve", folder.string(), "--port",
                                   std::to_string(port)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

/// The line a folder served on all addresses prints once it listens.
std::string ServingLine(const fs::path& folder, const std::string& url) {
  return "Serving " + fs::canonical(folder).string() + " on " + url + " (Ctrl+C to stop)\n";
}

/// Whether this machine can listen on IPv6 and IPv4 with one socket, as a served folder then does.
bool DualStack() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int no = 0;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  const bool ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0 &&
                  ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
  ::close(fd);
  return ok;
}

/// The banner of a folder served on every address: the line for this machine, then a line for
/// each address of an interface that is up (loopback and IPv6 link-local ones aside), as the
/// system lists them here, each once.
std::string ServingBanner(const fs::path& folder, int port) {
  std::string banner = ServingLine(folder, "http://localhost:" + std::to_string(port) + "/");
  const bool ipv6 = DualStack();
  std::vector<std::string> seen;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return banner;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 ||
        (i->ifa_flags & IFF_RUNNING) == 0)
      continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && !(family == AF_INET6 && ipv6)) continue;
    char text[NI_MAXHOST];
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::getnameinfo(i->ifa_addr, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    const std::string address = text;
    if (address == "127.0.0.1" || address == "::1" || address.starts_with("fe80:")) continue;
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    seen.push_back(address);
    const std::string host = family == AF_INET ? address : "[" + address + "]";
    banner += "  and on http://" + host + ":" + std::to_string(port) + "/\n";
  }
  ::freeifaddrs(list);
  return banner;
}

/// The settings line a served folder prints.
std::string SettingsLine(int port) {
  return "Port: " + std::to_string(port) +
         "  Sockets: 256  Log to file: No  Lock Log: No  Refer Logging: No\n";
}

/// Whether `answer` is a complete answer with status line `status` whose Content-Length is the
/// length of the body it carries.
::testing::AssertionResult CompleteAnswer(const std::string& answer, std::string_view status) {
  if (!answer.starts_with(status)) return ::testing::AssertionFailure() << answer;
  const std::size_t end = answer.find("\r\n\r\n");
  const std::size_t length = answer.find("\r\nContent-Length: ");
  if (end == std::string::npos || length == std::string::npos || length > end)
    return ::testing::AssertionFailure() << "no Content-Length in " << answer;
  const std::size_t announced = std::stoul(answer.substr(length + 18));
  if (announced != answer.size() - end - 4)
    return ::testing::AssertionFailure()
           << announced << " announced, " << answer.size() - end - 4 << " sent";
  return ::testing::AssertionSuccess();
}

TEST(Serve, ServesTheFolderToEveryHostAndWritesNothing) {
  SiteDir site;  // the working folder: its options (another 404, a reload path) must not count
  site.Remove("logs");
  ScratchFolder served;
  WriteInto(served.Root(), "notes.txt", "plain notes\n");
  WriteInto(served.Root(), "app.js", "console.log(1);\n");
  WriteInto(served.Root(), "Data.JSON", "{}");
  WriteInto(served.Root(), "song.ogg", "OggS");
  WriteInto(served.Root(), "blob.xyz", "??");
  WriteInto(served.Root(), "site/index.html", "<p>index</p>");
  WriteInto(served.Root(), "site/style.css", "p{}");
  fs::create_directory(served.Root() / "empty");
  const auto servedBefore = Tree(served.Root());
  const auto workingBefore = Tree(site.Root());

  const int port = site.Port();
  // Quiet: nothing but the banner and the settings on standard output.
  ServerProcess proc(site, ServeArgs(served.Root(), port, {"--quiet"}));
  const std::string announced = ServingBanner(served.Root(), port) + SettingsLine(port);
  ASSERT_TRUE(proc.WaitForStdout(announced)) << proc.Stdout() << proc.Stderr();
  EXPECT_EQ(proc.Stdout(), announced);
  ASSERT_TRUE(proc.WaitListening(port));

  struct FileCase {
    const char* path;
    const char* file;  // below the served folder
    const char* type;
    const char* body;
  };
  const FileCase files[] = {
      {"/notes.txt", "notes.txt", "text/plain; charset=utf-8", "plain notes\n"},
      {"/app.js", "app.js", "text/javascript; charset=utf-8", "console.log(1);\n"},
      {"/data.json", "Data.JSON", "application/json", "{}"},  // names match in any case
      {"/song.ogg", "song.ogg", "audio/ogg", "OggS"},
      {"/blob.xyz", "blob.xyz", "application/octet-stream", "??"},
      // The index page, not a listing.
      {"/site/", "site/index.html", "text/html; charset=utf-8", "<p>index</p>"},
      {"/site/style.css", "site/style.css", "text/css; charset=utf-8", "p{}"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.path);
    // Every host, and none at all, gets the one folder; every use revalidates.
    for (const char* headers : {"Host: localhost\r\n", "Host: other.example:81\r\n", ""}) {
      EXPECT_EQ(Exchange(port, Get(c.path, headers)),
                FileAnswer(served.Root() / c.file, c.type, c.body, "no-cache"))
          << headers;
    }
  }

  // A folder without an index page is listed, folders first, each link to a folder ending in "/".
  const std::string listing = Exchange(port, Get("/", "Host: localhost\r\n"));
  EXPECT_TRUE(listing.starts_with(Dated(
      "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n")))
      << listing;
  EXPECT_NE(listing.find("<title>Index of /</title>"), std::string::npos) << listing;
  const std::size_t emptyRow = listing.find("<a href=\"empty/\">empty/</a>");
  const std::size_t siteRow = listing.find("<a href=\"site/\">site/</a>");
  const std::size_t notesRow = listing.find("<a href=\"notes.txt\">notes.txt</a>");
  EXPECT_NE(notesRow, std::string::npos) << listing;
  EXPECT_LT(emptyRow, siteRow) << listing;
  EXPECT_LT(siteRow, notesRow) << listing;
  EXPECT_TRUE(Exchange(port, Get("/empty/")).ends_with("</html>\n"));
  const fs::path icons = fs::path(TALLOWMERE_SOURCE_DIR) / "example" / "options" / "IconS";
  for (const char* icon : {"Binary.gif", "Folder.gif"}) {
    SCOPED_TRACE(icon);
    const std::string answer =
        Exchange(port, "GET /?WS=" + std::string(icon) + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + ReadFileBytes(icons / icon)));
  }

  // The built-in answers, not the working folder's; its reload path is just a missing file.
  const std::string missing = Exchange(port, Get("/missing.html"));
  EXPECT_TRUE(CompleteAnswer(missing, "HTTP/1.0 404 Not Found\r\n"));
  EXPECT_NE(missing, SiteDir::kPage404);
  EXPECT_EQ(Exchange(port, Get("/reload-test")), missing);
  EXPECT_EQ(Exchange(port, Get("/site")).substr(0, 25), "HTTP/1.0 302 Redirected\r\n");
  EXPECT_EQ(Exchange(port, Get("/../notes.txt")),
            FileAnswer(served.Root() / "notes.txt", "text/plain; charset=utf-8", "plain notes\n",
                       "no-cache"))
      << "a path never climbs out of the folder";

  // SIGHUP has no options to read again: the server goes on serving as it was.
  proc.Signal(SIGHUP);
  EXPECT_EQ(Exchange(port, Get("/notes.txt")),
            FileAnswer(served.Root() / "notes.txt", "text/plain; charset=utf-8", "plain notes\n",
                       "no-cache"));
  StopCleanly(proc);
  EXPECT_EQ(proc.Stdout(), announced) << "no second load";

  EXPECT_EQ(Tree(served.Root()), servedBefore) << "something was written into the served folder";
  EXPECT_EQ(Tree(site.Root()), workingBefore) << "something was written into the working folder";
}

/// Connects to `address`:`port`, sends a GET of /, and returns what came back ("" when the
/// connection was refused).
std::string ExchangeAt(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &peer.sin_addr);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    const std::string request = Get("/");
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      timeval wait{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
  }
  ::close(fd);
  return answer;
}

TEST(Serve, ListensOnlyOnTheAddressGiven) {
  // All of 127/8 is this machine: bound to 127.0.0.2, it answers there and not on 127.0.0.1.
  SiteDir site;
  ScratchFolder served;
  const int port = site.Port();
  ServerProcess proc(site, ServeArgs(served.Root(), port, {"--bind", "127.0.0.2"}));
  const std::string url = "http://127.0.0.2:" + std::to_string(port) + "/";
  ASSERT_TRUE(proc.WaitForStdout(ServingLine(served.Root(), url) + SettingsLine(port)))
      << proc.Stdout() << proc.Stderr();
  EXPECT_TRUE(ExchangeAt("127.0.0.2", port).starts_with("HTTP/1.0 200 Ok\r\n"));
  EXPECT_EQ(ExchangeAt("127.0.0.1", port), "");
  StopCleanly(proc);
}

TEST(Serve, RefusesAFolderOrAnAddressItCannotUse) {
  SiteDir site;
  site.Remove("logs");
  site.Write("plain.txt", "not a folder");
  fs::create_directory(site.Root() / "back\\slash");  // names are read the Windows way
  const std::string root = site.Root().string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--serve", root + "/missing"},
       "tallowmere: --serve " + root + "/missing: no such folder\n"},
      {{"--serve", "plain.txt"}, "tallowmere: --serve plain.txt: not a folder\n"},
      {{"--serve", "back\\slash"},
       "tallowmere: --serve back\\slash: its path " + fs::canonical(site.Root()).string() +
           "/back\\slash holds a backslash, which cannot be served\n"},
      {{"--serve", "www", "--bind", "no..name"},
       "tallowmere: --bind no..name: not a host name or IP address\n"},
      {{"--serve", "www", "--port", "99999"},
       "tallowmere: --port 99999: not a port (a whole number from 1 to 65535)\n"},
  };
  const auto before = Tree(site.Root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.push_back("--no-window");
    ServerProcess proc(site, args);
    EXPECT_EQ(proc.WaitExit(), std::optional<int>(1));
    proc.WaitForStderr(kNeverPrinted, 5s);
    EXPECT_EQ(proc.Stderr(), c.message);
    EXPECT_EQ(proc.Stdout(), "");
  }
  EXPECT_EQ(Tree(site.Root()), before);
}

}  // namespace
}  // namespace e2e
