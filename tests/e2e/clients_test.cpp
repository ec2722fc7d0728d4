// Real HTTP clients against the example site served by the real binary: curl and wget download
// byte for byte, resume a half-downloaded file through 206 answers and follow the redirect of a
// folder named without its slash; curl -I and wget --spider ask for heads alone, wget -N fetches
// only what is newer; Python's urllib reads a directory listing and its links. With persistent
// connections on, curl fetches several URLs over one connection, ab -k completes its run, and
// wget -N works as before.
//
// Needs: curl, wget, python3, ab (Debian packages of the same names; ab is in apache2-utils). A test skips when its tool is
// missing. Every client ignores proxy settings and its own configuration files, so only loopback
// is ever contacted.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

/// Writes `bytes` to `path` exactly; a failure fails the test that asked.
void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

/// A file that fills no whole number of the server's pieces and holds every byte value, line
/// ends and NULs included, so any re-encoding, cut or duplicated piece shows.
std::string BinaryFixture() {
  std::string bytes(256 * 1024 + 333, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

/// The example site served by the real binary, with one large binary file added.
class RealClients : public ServedExampleSite {
 protected:
  void SetUp() override {
    site_.Write("www/files/big.bin", BinaryFixture());
    Serve();
  }

  /// The tool's path, or an empty text when it is missing (the caller skips).
  static std::string Tool(const std::string& name) { return FindOnPath(name).value_or(""); }

  /// curl with its configuration file off, no proxy and errors shown; `args` follow.
  ToolRun Curl(const std::string& curl, std::vector<std::string> args) const {
    std::vector<std::string> all = {"-q", "--noproxy", "*", "--silent", "--show-error",
                                    "--max-time", "20"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(curl, site_, all);
  }

  /// wget with its configuration file off, no proxy, one try; the answer heads go to stderr.
  ToolRun Wget(const std::string& wget, std::vector<std::string> args) const {
    std::vector<std::string> all = {"--no-config", "--no-proxy", "--quiet", "--server-response",
                                    "--tries=1", "--timeout=20"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(wget, site_, all);
  }

  /// wget -N fetches the file once, then asks with its time and gets 304 until the file is
  /// newer; `version` begins every status line the server answers with.
  void WgetTimestampingDownloadsOnceThenNothingUntilTheFileChanges(const std::string& version) {
    const std::string wget = Tool("wget");
    if (wget.empty()) GTEST_SKIP() << "wget is not installed";
    const std::string copy = downloads_.Path("data.json");
    const auto fetch = [&] {
      return Wget(wget, {"-N", "--directory-prefix=" + downloads_.Root().string(),
                         Url("/files/data.json")});
    };
    ToolRun first = fetch();
    ASSERT_EQ(first.exit, 0) << first.err;
    EXPECT_NE(first.err.find(version + " 200 Ok"), std::string::npos) << first.err;
    EXPECT_TRUE(ReadFileBytes(copy) == site_.Read("www/files/data.json"));
    // The copy carries the server's modification time, which is what the next run asks about.
    const auto served = fs::last_write_time(site_.Root() / "www/files/data.json");
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(copy)),
              std::chrono::floor<std::chrono::seconds>(served));

    ToolRun second = fetch();
    ASSERT_EQ(second.exit, 0) << second.err;
    EXPECT_NE(second.err.find(version + " 304 Not Modified"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("200 Ok"), std::string::npos) << "downloaded again: " << second.err;
    EXPECT_TRUE(ReadFileBytes(copy) == site_.Read("www/files/data.json"));

    // A newer file on the server is fetched again.
    site_.Write("www/files/data.json", "{\"changed\": true}\n");
    fs::last_write_time(site_.Root() / "www/files/data.json", served + std::chrono::hours(1));
    ToolRun third = fetch();
    ASSERT_EQ(third.exit, 0) << third.err;
    EXPECT_NE(third.err.find(version + " 200 Ok"), std::string::npos) << third.err;
    EXPECT_EQ(ReadFileBytes(copy), "{\"changed\": true}\n");
  }

  ScratchFolder downloads_;
};

/// One file of the site a client downloads, and the type the example MIME table gives it.
struct Download {
  std::string path;  // the URL path
  std::string file;  // below the site folder
  std::string type;
};

const std::vector<Download> kDownloads = {
    {"/index.html", "www/index.html", "text/html; charset=utf-8"},
    {"/style.css", "www/style.css", "text/css; charset=utf-8"},
    {"/files/notes.txt", "www/files/notes.txt", "text/plain; charset=utf-8"},
    {"/files/data.json", "www/files/data.json", "application/json"},
    {"/files/archive/readme.txt", "www/files/archive/readme.txt", "text/plain; charset=utf-8"},
    {"/files/big.bin", "www/files/big.bin", "application/octet-stream"},
};

TEST_F(RealClients, CurlDownloadsEveryFileByteExact) {
  const std::string curl = Tool("curl");
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  for (const Download& row : kDownloads) {
    SCOPED_TRACE(row.path);
    const std::string out = downloads_.Path("curl.out");
    ToolRun run = Curl(curl, {"--fail", "-o", out, "-w", "%{http_code}|%{content_type}",
                              Url(row.path)});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "200|" + row.type);
    const std::string expected = site_.Read(row.file);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(ReadFileBytes(out) == expected) << "the download differs from " << row.file;
  }
}

TEST_F(RealClients, WgetDownloadsEveryFileByteExact) {
  const std::string wget = Tool("wget");
  if (wget.empty()) GTEST_SKIP() << "wget is not installed";
  for (const Download& row : kDownloads) {
    SCOPED_TRACE(row.path);
    const std::string out = downloads_.Path("wget.out");
    ToolRun run = Wget(wget, {"-O", out, Url(row.path)});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("HTTP/1.0 200 Ok"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Content-Type: " + row.type), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFileBytes(out) == site_.Read(row.file)) << "the download differs";
  }
}

/// Where a half-finished download stopped: cuts inside a piece, on a piece edge and one byte
/// before the end.
const std::vector<size_t> kCuts = {1, 512, 100'000, 256 * 1024 + 332};

TEST_F(RealClients, CurlResumesAHalfDownloadedFileThroughPartialContent) {
  const std::string curl = Tool("curl");
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  const std::string whole = site_.Read("www/files/big.bin");
  for (size_t cut : kCuts) {
    SCOPED_TRACE("already have " + std::to_string(cut) + " bytes");
    const std::string out = downloads_.Path("resume-" + std::to_string(cut));
    WriteBytes(out, std::string_view(whole).substr(0, cut));
    ToolRun run = Curl(curl, {"--fail", "-C", "-", "-o", out, "-w", "%{http_code}",
                              Url("/files/big.bin")});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "206");
    EXPECT_TRUE(ReadFileBytes(out) == whole) << "the resumed file differs";
  }
}

TEST_F(RealClients, WgetContinuesAHalfDownloadedFileThroughPartialContent) {
  const std::string wget = Tool("wget");
  if (wget.empty()) GTEST_SKIP() << "wget is not installed";
  const std::string whole = site_.Read("www/files/big.bin");
  for (size_t cut : kCuts) {
    SCOPED_TRACE("already have " + std::to_string(cut) + " bytes");
    const std::string out = downloads_.Path("continue-" + std::to_string(cut));
    WriteBytes(out, std::string_view(whole).substr(0, cut));
    ToolRun run = Wget(wget, {"--continue", "-O", out, Url("/files/big.bin")});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("HTTP/1.0 206 Partial Content"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Content-Range: bytes " + std::to_string(cut) + "-" +
                           std::to_string(whole.size() - 1) + "/" +
                           std::to_string(whole.size())),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadFileBytes(out) == whole) << "the continued file differs";
  }
}

// ---- asking for heads and for newer copies only ----

TEST_F(RealClients, CurlHeadShowsTheHeadAGetWouldGet) {
  const std::string curl = Tool("curl");
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  const std::string notes = site_.Read("www/files/notes.txt");
  ToolRun file = Curl(curl, {"-I", Url("/files/notes.txt")});
  ASSERT_EQ(file.exit, 0) << file.err;
  EXPECT_EQ(CheckedDates(file.out),
            FileHead(site_, "www/files/notes.txt", "200 Ok", "text/plain; charset=utf-8",
                     static_cast<int64_t>(notes.size())));

  ToolRun folder = Curl(curl, {"-I", Url("/files")});
  ASSERT_EQ(folder.exit, 0) << folder.err;
  EXPECT_EQ(CheckedDates(folder.out),
            Dated("HTTP/1.0 302 Redirected\r\nLocation: " + Url("/files/") + "\r\n\r\n"));
  // A missing file is a 404 to curl too (--fail turns it into exit 22).
  ToolRun missing = Curl(curl, {"-I", "--fail", "-w", "%{http_code}", Url("/no-such-file")});
  EXPECT_EQ(missing.exit, 22) << missing.err;
  EXPECT_NE(missing.out.find("404"), std::string::npos) << missing.out;
}

TEST_F(RealClients, WgetSpiderFindsWhatExistsAndReportsWhatDoesNot) {
  const std::string wget = Tool("wget");
  if (wget.empty()) GTEST_SKIP() << "wget is not installed";
  for (const char* path : {"/files/notes.txt", "/files/", "/files", "/index.html"}) {
    SCOPED_TRACE(path);
    ToolRun run = Wget(wget, {"--spider", Url(path)});
    EXPECT_EQ(run.exit, 0) << run.err;
  }
  ToolRun missing = Wget(wget, {"--spider", Url("/no-such-file")});
  EXPECT_EQ(missing.exit, 8) << missing.err;  // wget's "the server answered with an error"
  EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;
}

TEST_F(RealClients, WgetTimestampingDownloadsOnceThenNothingUntilTheFileChanges) {
  WgetTimestampingDownloadsOnceThenNothingUntilTheFileChanges("HTTP/1.0");
}

/// A folder named without its slash, and a file that only its listing shows.
struct Folder {
  std::string path;
  std::string entry;
};

const std::vector<Folder> kFolders = {{"/files", "notes.txt"}, {"/files/archive", "readme.txt"}};

TEST_F(RealClients, CurlFollowsTheRedirectOfAFolderWithoutItsSlash) {
  const std::string curl = Tool("curl");
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  const std::string host = Host();
  for (const Folder& row : kFolders) {
    SCOPED_TRACE(row.path);
    const std::string out = downloads_.Path("listing.html");
    ToolRun run = Curl(curl, {"--fail", "--location", "-o", out, "-w",
                              "%{http_code}|%{num_redirects}|%{url_effective}", Url(row.path)});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "200|1|" + Url(row.path + "/"));
    const std::string page = ReadFileBytes(out);
    EXPECT_NE(page.find("Directory Listing of: " + host + row.path + "/</H1>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<A HREF=\"" + row.entry + "\">"), std::string::npos) << page;
  }
}

TEST_F(RealClients, WgetFollowsTheRedirectOfAFolderWithoutItsSlash) {
  const std::string wget = Tool("wget");
  if (wget.empty()) GTEST_SKIP() << "wget is not installed";
  for (const Folder& row : kFolders) {
    SCOPED_TRACE(row.path);
    const std::string out = downloads_.Path("listing.html");
    ToolRun run = Wget(wget, {"-O", out, Url(row.path)});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("HTTP/1.0 302 Redirected"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Location: " + Url(row.path + "/")), std::string::npos) << run.err;
    EXPECT_NE(ReadFileBytes(out).find("<A HREF=\"" + row.entry + "\">"), std::string::npos);
  }
}

/// Reads the listing at argv[1] with urllib and html.parser and prints its status, its type and
/// one "link icon" line per entry; then follows the links to notes.txt (its body goes to argv[2])
/// and to the folder archive (redirected), and prints where that ended and what it lists.
constexpr const char* kPythonListingReader = R"(
import sys, html.parser, urllib.parse, urllib.request

class Entries(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.href = None
        self.rows = []
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == 'a':
            self.href = attrs.get('href')
        elif tag == 'img' and self.href is not None:
            self.rows.append((self.href, attrs.get('src')))
            self.href = None

def entries(page):
    parser = Entries()
    parser.feed(page)
    return parser.rows

opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
with opener.open(sys.argv[1], timeout=20) as answer:
    print('status', answer.status, answer.headers.get_content_type())
    rows = entries(answer.read().decode('latin-1'))
for href, src in rows:
    print('entry', href, src)
links = dict(rows)
with opener.open(urllib.parse.urljoin(sys.argv[1], 'notes.txt'), timeout=20) as answer:
    open(sys.argv[2], 'wb').write(answer.read())
with opener.open(urllib.parse.urljoin(sys.argv[1], 'archive'), timeout=20) as answer:
    print('folder', answer.status, answer.geturl())
    for href, src in entries(answer.read().decode('latin-1')):
        print('inner', href, src)
)";

/// The "entry"/"inner" lines a listing of `folder` must give: every entry on disk with the icon
/// of its kind, and the folder's own "." and "..".
std::set<std::string> ExpectedEntries(const fs::path& folder, const std::string& prefix) {
  std::set<std::string> lines = {prefix + " . /?WS=Folder.gif", prefix + " .. /?WS=Folder.gif"};
  for (const auto& entry : fs::directory_iterator(folder)) {
    lines.insert(prefix + " " + entry.path().filename().string() +
                 (entry.is_regular_file() ? " /?WS=Binary.gif" : " /?WS=Folder.gif"));
  }
  return lines;
}

TEST_F(RealClients, PythonUrllibReadsAListingAndFollowsItsLinks) {
  const std::string python = Tool("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string body = downloads_.Path("notes.txt");
  // -I: no user site-packages, no PYTHON* variables; only the standard library runs.
  ToolRun run = RunTool(python, site_, {"-I", "-c", kPythonListingReader, Url("/files/"), body});
  ASSERT_EQ(run.exit, 0) << run.err;

  EXPECT_EQ(LinesStartingWith(run.out, "status "), std::set<std::string>{"status 200 text/html"});
  const fs::path files = site_.Root() / "www" / "files";
  EXPECT_EQ(LinesStartingWith(run.out, "entry "), ExpectedEntries(files, "entry")) << run.out;
  EXPECT_EQ(ReadFileBytes(body), site_.Read("www/files/notes.txt"));
  EXPECT_EQ(LinesStartingWith(run.out, "folder "),
            std::set<std::string>{"folder 200 " + Url("/files/archive/")});
  EXPECT_EQ(LinesStartingWith(run.out, "inner "), ExpectedEntries(files / "archive", "inner"))
      << run.out;
}

// ---- with persistent connections on ----

/// The example site served with options/http.dat keeping idle connections five seconds.
class KeptClients : public RealClients {
 protected:
  void SetUp() override {
    site_.Write("options/http.dat", "keepalive,5\r\nipv6,0\r\naccesslog,0\r\n");
    RealClients::SetUp();
    // The start's own probe is logged once the server gets to it; counts begin after it.
    for (int i = 0; i < 200 && Accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
  }

  /// How many connections the server has accepted so far, from its log.
  std::size_t Accepted() const { return Count(site_.Read("logs/main.log"), "Incomming request from"); }
};

TEST_F(KeptClients, CurlFetchesSeveralUrlsOverOneConnectionByteExact) {
  const std::string curl = Tool("curl");
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  std::vector<std::string> args = {"--fail", "--verbose", "-w", "%{http_code}|%{num_connects}\n"};
  for (std::size_t i = 0; i < kDownloads.size(); ++i) {
    args.push_back("-o");
    args.push_back(downloads_.Path("file" + std::to_string(i)));
    args.push_back(Url(kDownloads[i].path));
  }
  const std::size_t before = Accepted();
  ToolRun run = Curl(curl, args);
  ASSERT_EQ(run.exit, 0) << run.err;
  // The first transfer connects; every later one reuses that connection.
  EXPECT_EQ(run.out, "200|1\n" + [] {
    std::string rest;
    for (std::size_t i = 1; i < kDownloads.size(); ++i) rest += "200|0\n";
    return rest;
  }());
  EXPECT_EQ(Count(run.err, "Re-using existing connection"), kDownloads.size() - 1) << run.err;
  EXPECT_EQ(Accepted(), before + 1);
  for (std::size_t i = 0; i < kDownloads.size(); ++i) {
    SCOPED_TRACE(kDownloads[i].path);
    EXPECT_TRUE(ReadFileBytes(downloads_.Path("file" + std::to_string(i))) ==
                site_.Read(kDownloads[i].file));
  }
}

TEST_F(KeptClients, AbWithKeepAliveCompletesTenThousandRequestsWithNoneFailed) {
  const std::string ab = Tool("ab");
  if (ab.empty()) GTEST_SKIP() << "ab is not installed";
  const std::size_t before = Accepted();
  ToolRun run = RunTool(ab, site_, {"-k", "-n", "10000", "-c", "4", Url("/style.css")}, 60s);
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("Complete requests:      10000\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Failed requests:        0\n"), std::string::npos) << run.out;
  // Every answer but each connection's thousandth, which closes it, kept its connection.
  const std::size_t kept = run.out.find("Keep-Alive requests:");
  ASSERT_NE(kept, std::string::npos) << run.out;
  EXPECT_GE(std::stoi(run.out.substr(kept + 20)), 10000 - 10000 / 1000) << run.out;
  EXPECT_EQ(run.out.find("Non-2xx responses"), std::string::npos) << run.out;
  // Four clients, each closing its connection after the thousandth answer and opening another.
  EXPECT_LE(Accepted() - before, 4u + 10000u / 1000u) << run.out;
}

TEST_F(KeptClients, WgetTimestampingDownloadsOnceThenNothingUntilTheFileChanges) {
  WgetTimestampingDownloadsOnceThenNothingUntilTheFileChanges("HTTP/1.1");
}

}  // namespace
}  // namespace e2e
