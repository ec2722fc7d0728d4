// Compressed answers on the real binary, checked by real clients: curl --compressed and curl
// asking for brotli get bytes that decompress to the file (a copy beside it, or one the server
// made), a listing too; If-None-Match with the gzip tag is "not modified" only for a gzip
// request; a file changed while the test runs is never answered from its old compressed copy;
// wget -c resumes a file that has a copy beside it byte for byte; and a cache judge (the
// http-cache-semantics package that ships with npm) never reuses a gzip answer for a request
// that does not take gzip. The load reports the compressed cache's budget in the server log.
//
// Needs: curl, wget, gzip, node with npm's bundled modules (Debian's curl, wget, gzip; node
// from the machine's image). A test skips when its tool is missing. Every client ignores proxy
// settings and its own configuration, so only loopback is ever contacted.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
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

/// JavaScript-like text of about `kib` KiB that compresses well, each line told apart by `tag`.
std::string Script(int kib, std::string_view tag = "a") {
  std::string text;
  for (int i = 0; text.size() < static_cast<std::size_t>(kib) * 1024; ++i) {
    text += "function " + std::string(tag) + std::to_string(i) + "(x) { return x * " +
            std::to_string(i % 97) + "; }\n";
  }
  return text;
}

/// A site with `records` in its http.dat and persistent connections on.
void WriteSite(SiteDir& site, std::string_view records) {
  site.Write("options/http.dat", "keepalive,5\r\n" + std::string(records));
  site.Write("options/mime.dat",
             "js,\"text/javascript; charset=utf-8\"\r\nhtml,text/html\r\ngz,application/gzip\r\n"
             "bin,application/octet-stream\r\n");
}

/// The body of a whole Content-Length answer `answer` ("" when it has none).
std::string BodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

/// The tool's path, or an empty text when it is missing (the caller skips).
std::string Tool(const std::string& name) { return FindOnPath(name).value_or(""); }

/// curl with its configuration file off, no proxy and errors shown; `args` follow.
ToolRun Curl(const SiteDir& site, std::vector<std::string> args) {
  std::vector<std::string> all = {"-q", "--noproxy", "*", "--silent", "--show-error",
                                  "--max-time", "20"};
  all.insert(all.end(), args.begin(), args.end());
  return RunTool(Tool("curl"), site, all);
}

/// Makes `relative`.gz beside the site file with the gzip program; false when it could not.
bool GzipBeside(const SiteDir& site, const std::string& relative) {
  const ToolRun run = RunTool(Tool("gzip"), site, {"-k", "-f", "-9", relative});
  return run.exit == 0 && site.Exists(relative + ".gz");
}

/// Asks for `path` with Accept-Encoding `coding` until the answer comes encoded (the server
/// compresses a version once it has settled, off the loop) or a few seconds pass; that answer.
std::string AwaitEncoded(int port, std::string_view path, std::string_view coding) {
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  std::string answer;
  while (std::chrono::steady_clock::now() < deadline) {
    answer = Exchange(port, "GET " + std::string(path) + " HTTP/1.0\r\nAccept-Encoding: " +
                                std::string(coding) + "\r\n\r\n");
    if (FieldValue(answer, "Content-Encoding") == coding) return answer;
    std::this_thread::sleep_for(50ms);
  }
  return answer;
}

TEST(Compression, CurlGetsBytesThatDecompressToTheFileFromACopyBesideItOrOneMade) {
  if (Tool("curl").empty() || Tool("gzip").empty()) GTEST_SKIP() << "curl or gzip is missing";
  SiteDir site;
  WriteSite(site, "compress,2\r\n");
  const std::string beside = Script(20, "beside");
  const std::string made = Script(40, "made");
  site.Write("www/app.js", beside);
  ASSERT_TRUE(GzipBeside(site, "www/app.js"));
  site.Write("www/lib.js", made);
  for (int i = 0; i < 100; ++i) site.Write("www/list/entry" + std::to_string(i) + ".txt", "x");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string base = "http://127.0.0.1:" + std::to_string(site.Port());

  // The copy beside the file, as curl takes gzip: its own length, the file's type.
  const std::string heads = (site.Root() / "heads").string();
  ToolRun run = Curl(site, {"--compressed", "-H", "Accept-Encoding: gzip", "-D", heads,
                            "-o", "got-app.js", base + "/app.js"});
  ASSERT_EQ(run.exit, 0) << run.err;
  std::string head = site.Read("heads");
  EXPECT_EQ(FieldValue(head, "Content-Encoding"), "gzip") << head;
  EXPECT_EQ(FieldValue(head, "Content-Length"), std::to_string(site.Read("www/app.js.gz").size()));
  EXPECT_EQ(FieldValue(head, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(FieldValue(head, "Vary"), "Accept-Encoding");
  EXPECT_TRUE(site.Read("got-app.js") == beside) << "the decompressed copy differs";

  // A copy the server makes, in brotli and in whatever curl prefers; each decodes to the file.
  ASSERT_EQ(FieldValue(AwaitEncoded(site.Port(), "/lib.js", "br"), "Content-Encoding"), "br");
  for (const std::vector<std::string>& asked :
       {std::vector<std::string>{"--compressed", "-H", "Accept-Encoding: br"},
        std::vector<std::string>{"--compressed"}}) {
    std::vector<std::string> args = asked;
    for (const std::string& more : {std::string("-D"), heads, std::string("-o"),
                                    std::string("got-lib.js"), base + "/lib.js"}) {
      args.push_back(more);
    }
    run = Curl(site, args);
    ASSERT_EQ(run.exit, 0) << run.err;
    head = site.Read("heads");
    EXPECT_EQ(FieldValue(head, "Content-Encoding"), "br") << head;
    EXPECT_LT(std::stoul(FieldValue(head, "Content-Length")), made.size() / 4) << head;
    EXPECT_TRUE(site.Read("got-lib.js") == made) << "the decompressed copy differs";
  }

  // A listing compressed as it streams, chunked on curl's kept HTTP/1.1 connection.
  run = Curl(site, {base + "/list/"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::string plain = run.out;
  run = Curl(site, {"--compressed", "-H", "Accept-Encoding: gzip", "-D", heads, base + "/list/"});
  ASSERT_EQ(run.exit, 0) << run.err;
  head = site.Read("heads");
  EXPECT_EQ(FieldValue(head, "Content-Encoding"), "gzip") << head;
  EXPECT_EQ(FieldValue(head, "Transfer-Encoding"), "chunked") << head;
  EXPECT_EQ(run.out, plain);
  EXPECT_NE(plain.find("entry99.txt"), std::string::npos);

  // The load said what the compressed copies may hold.
  StopCleanly(proc);
  EXPECT_NE(site.Read("logs/main.log").find("Compressed copies of files kept in up to 64 MiB\r\n"),
            std::string::npos)
      << site.Read("logs/main.log");
}

TEST(Compression, IfNoneMatchWithTheGzipTagIsNotModifiedOnlyForAGzipRequest) {
  if (Tool("gzip").empty()) GTEST_SKIP() << "gzip is missing";
  SiteDir site;
  WriteSite(site, "compress,1\r\n");
  site.Write("www/app.js", Script(20));
  ASSERT_TRUE(GzipBeside(site, "www/app.js"));
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int port = site.Port();
  const std::string gzip = Exchange(port, Get("/app.js", "Accept-Encoding: gzip\r\n"));
  const std::string plain = Exchange(port, Get("/app.js", ""));
  const std::string gzipTag = FieldValue(gzip, "ETag");
  const std::string plainTag = FieldValue(plain, "ETag");
  ASSERT_FALSE(gzipTag.empty());
  EXPECT_NE(gzipTag, plainTag);
  EXPECT_TRUE(BodyOf(gzip) == site.Read("www/app.js.gz"));
  EXPECT_TRUE(BodyOf(plain) == site.Read("www/app.js"));

  const struct {
    std::string fields;
    std::string status;
  } cases[] = {
      {"Accept-Encoding: gzip\r\nIf-None-Match: " + gzipTag + "\r\n", "HTTP/1.0 304 Not Modified"},
      {"If-None-Match: " + gzipTag + "\r\n", "HTTP/1.0 200 Ok"},
      {"Accept-Encoding: br\r\nIf-None-Match: " + gzipTag + "\r\n", "HTTP/1.0 200 Ok"},
      {"Accept-Encoding: gzip\r\nIf-None-Match: " + plainTag + "\r\n", "HTTP/1.0 200 Ok"},
      {"If-None-Match: " + plainTag + "\r\n", "HTTP/1.0 304 Not Modified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string answer = Exchange(port, Get("/app.js", c.fields));
    EXPECT_TRUE(answer.starts_with(c.status + "\r\n")) << answer.substr(0, 300);
    EXPECT_EQ(FieldValue(answer, "Vary"), "Accept-Encoding") << "every answer of the path varies";
  }
  // HEAD gets the head a GET would, and a range comes from the file itself.
  const std::string head = Exchange(port, "HEAD /app.js HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_EQ(head, gzip.substr(0, gzip.find("\r\n\r\n") + 4));
  const std::string range =
      Exchange(port, Get("/app.js", "Accept-Encoding: gzip\r\nRange: bytes=0-99\r\n"));
  EXPECT_TRUE(range.starts_with("HTTP/1.0 206 Partial Content\r\n")) << range;
  EXPECT_EQ(FieldValue(range, "Content-Encoding"), "");
  EXPECT_TRUE(BodyOf(range) == site.Read("www/app.js").substr(0, 100));
  StopCleanly(proc);
}

TEST(Compression, AFileChangedWhileServedIsNeverAnsweredFromItsOldCompressedCopy) {
  SiteDir site;
  WriteSite(site, "compress,2\r\n");
  const std::string before = Script(30, "old");
  site.Write("www/app.js", before);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int port = site.Port();
  const std::string first = AwaitEncoded(port, "/app.js", "gzip");
  ASSERT_EQ(FieldValue(first, "Content-Encoding"), "gzip") << first.substr(0, 300);

  // Rewritten in place, to the same length: the old copy must never answer for it again. Until
  // the new version has its copy the file goes out as it is, then the copy of the new text.
  const std::string after = Script(30, "new");
  ASSERT_EQ(after.size(), before.size());
  const bool gzipThere = !Tool("gzip").empty();
  {
    std::ofstream file(site.Root() / "www/app.js", std::ios::binary | std::ios::in);
    file.write(after.data(), static_cast<std::streamsize>(after.size()));
  }
  bool sawNewCopy = false;
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < deadline && !sawNewCopy) {
    const std::string answer = Exchange(port, Get("/app.js", "Accept-Encoding: gzip\r\n"));
    const std::string coding = FieldValue(answer, "Content-Encoding");
    ASSERT_NE(FieldValue(answer, "ETag"), FieldValue(first, "ETag"));
    if (coding.empty()) {
      ASSERT_TRUE(BodyOf(answer) == after) << "neither the new text nor its copy";
    } else {
      ASSERT_EQ(coding, "gzip");
      ASSERT_NE(BodyOf(answer), BodyOf(first)) << "the old copy answered for the new version";
      if (gzipThere) {
        site.Write("got.gz", BodyOf(answer));
        const ToolRun run = RunTool(Tool("gzip"), site, {"-d", "-c", "got.gz"});
        ASSERT_TRUE(run.out == after) << "the copy does not decompress to the new text";
      }
      sawNewCopy = true;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(sawNewCopy) << "the new version was never compressed";
  StopCleanly(proc);
}

TEST(Compression, WgetResumesAFileThatHasACopyBesideItByteForByte) {
  const std::string wget = Tool("wget");
  if (wget.empty() || Tool("gzip").empty()) GTEST_SKIP() << "wget or gzip is missing";
  SiteDir site;
  WriteSite(site, "compress,1\r\n");
  const std::string whole = Script(300);
  site.Write("www/big.js", whole);
  ASSERT_TRUE(GzipBeside(site, "www/big.js"));
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string url = "http://127.0.0.1:" + std::to_string(site.Port()) + "/big.js";
  // Plain, and with wget asking for gzip: the resumed part comes from the file either way.
  for (const std::string& compression : {std::string("--compression=none"),
                                         std::string("--compression=auto")}) {
    SCOPED_TRACE(compression);
    site.Write("part.js", std::string_view(whole).substr(0, 100000));
    const ToolRun run =
        RunTool(wget, site, {"--no-config", "--no-proxy", "--quiet", "--server-response",
                             "--tries=1", "--timeout=20", compression, "--continue", "-O",
                             "part.js", url});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("206 Partial Content"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Content-Encoding"), std::string::npos) << run.err;
    EXPECT_TRUE(site.Read("part.js") == whole) << "the resumed file differs";
  }
  StopCleanly(proc);
}

/// The node script of the cache judge: it asks the server for `path` with `asked`, stores the
/// answer as a shared cache would, then tells for each later request whether that stored answer
/// may be reused for it without asking the server again. One line per later request: "reuse" or
/// "ask".
constexpr std::string_view kJudge = R"JS(
const http = require('http');
const CachePolicy = require('http-cache-semantics');
const [port, path, asked, ...later] = process.argv.slice(2);
const request = (encoding) => ({
  method: 'GET', url: path, headers: encoding === '-' ? {host: 'judge'} :
      {host: 'judge', 'accept-encoding': encoding}});
const first = request(asked);
http.get({host: '127.0.0.1', port: Number(port), path, headers: first.headers}, (res) => {
  res.resume();
  res.on('end', () => {
    const policy = new CachePolicy(first, {status: res.statusCode, headers: res.headers},
                                   {shared: true});
    console.log(res.headers['content-encoding'] || 'identity');
    for (const encoding of later) {
      console.log(policy.satisfiesWithoutRevalidation(request(encoding)) ? 'reuse' : 'ask');
    }
  });
}).on('error', (e) => { console.error(e.message); process.exit(2); });
)JS";

/// The folder that holds npm's bundled http-cache-semantics, or nothing when it is not there.
std::optional<std::string> CacheJudgeModules(const SiteDir& site) {
  const std::string npm = Tool("npm");
  if (npm.empty()) return std::nullopt;
  const ToolRun root = RunTool(npm, site, {"root", "-g", "--offline"});
  std::string folder = root.out.substr(0, root.out.find('\n'));
  for (const std::string& candidate :
       {folder + "/npm/node_modules", std::string("/usr/share/nodejs")}) {
    if (fs::exists(fs::path(candidate) / "http-cache-semantics" / "index.js")) return candidate;
  }
  return std::nullopt;
}

TEST(Compression, ACacheJudgeNeverReusesAGzipAnswerForARequestThatDoesNotTakeGzip) {
  const std::string node = Tool("node");
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  SiteDir site;
  const std::optional<std::string> modules = CacheJudgeModules(site);
  if (!modules) GTEST_SKIP() << "http-cache-semantics is not to be had offline here";
  ASSERT_TRUE(!Tool("gzip").empty());
  WriteSite(site, "compress,1\r\n");
  site.Write("www/app.js", Script(20));
  ASSERT_TRUE(GzipBeside(site, "www/app.js"));
  site.Write("judge.js", kJudge);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string port = std::to_string(site.Port());
  const struct {
    std::string asked;
    std::string coding;
    std::vector<std::string> later;
    std::string verdicts;
  } cases[] = {
      {"gzip", "gzip", {"gzip", "-", "br", "identity", "gzip;q=0"},
       "gzip\nreuse\nask\nask\nask\nask\n"},
      {"-", "identity", {"-", "gzip", "br"}, "identity\nreuse\nask\nask\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    std::vector<std::string> args = {"NODE_PATH=" + *modules, node, "judge.js", port, "/app.js",
                                     c.asked};
    args.insert(args.end(), c.later.begin(), c.later.end());
    const ToolRun run = RunTool(Tool("env"), site, args);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, c.verdicts);
  }
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
