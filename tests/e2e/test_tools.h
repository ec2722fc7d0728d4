#pragma once
// Small helpers several end-to-end tests share: the requests they send and the answers they
// expect, reading a paced answer, big sparse files, outside programs run to their end, the
// example site and a few text readers. They build on harness.h (site folder, server process,
// clients) and must never start a server of their own or work out an answer from server code.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/process_status.h"
#include "support/temp_folder.h"

namespace e2e {

/// A text no program ever prints: waiting for it returns once the stream's pipe has closed,
/// which is how a test knows all of a finished process's output is in.
inline constexpr std::string_view kNeverPrinted = "\x1b<tallowmere: never printed>\x1b";

/// The whole "Server Setup Error" answer, byte for byte, its Date line checked.
inline const std::string kSetupError = Dated(
    "HTTP/1.0 404 Not Found\r\n"
    "Content-Type: Text/Plain\r\n"
    "\r\n"
    "Server Setup Error; a Folder defined in the domain folder was not defined correctly "
    "(namely the one you are using");

// ---- requests and answers ----

/// A GET of `path` with `headers` (each ending in CR LF) and the empty line.
std::string Get(std::string_view path, std::string_view headers = "Host: default.invalid\r\n");

/// The validators a file on disk must be answered with, worked out here from its status: the
/// strong ETag (device, inode, size, modification time in nanoseconds, in hexadecimal) and
/// Last-Modified (the modification time as an HTTP date, GMT).
struct Validators {
  std::string etag;
  std::string lastModified;
};
Validators ValidatorsOf(const std::filesystem::path& file);
/// ValidatorsOf the site file `relative` (below Root(), with '/').
Validators ValidatorsOf(const SiteDir& site, const std::string& relative);

/// The head of a file answer for the site file `relative` (below Root(), with '/'): 200 and 206
/// carry its validators, 416 does not; the Content-Range line (when there is one) comes just
/// before the length.
std::string FileHead(const SiteDir& site, const std::string& relative, std::string_view status,
                     std::string_view type, int64_t length, std::string_view contentRange = "");
/// FileHead for the file at `file`, wherever it is; `caching` is its Cache-Control value and
/// `connection` its Connection value ("" for none: a kept HTTP/1.1 answer), with `version`.
std::string FileHead(const std::filesystem::path& file, std::string_view status,
                     std::string_view type, int64_t length, std::string_view contentRange = "",
                     std::string_view caching = "max-age=500",
                     std::string_view connection = "close", std::string_view version = "HTTP/1.0");

/// The whole 200 answer for the site file `relative`, of type `type`, holding `body`.
std::string FileAnswer(const SiteDir& site, const std::string& relative, std::string_view type,
                       std::string_view body);
/// FileAnswer for the file at `file`, wherever it is, with the Cache-Control value `caching`.
std::string FileAnswer(const std::filesystem::path& file, std::string_view type,
                       std::string_view body, std::string_view caching = "max-age=500");

/// The 304 answer for the site file `relative`.
std::string NotModifiedAnswer(const SiteDir& site, const std::string& relative);

/// One request and the whole answer it must get.
struct Expected {
  std::string request;
  std::string answer;
};
/// Sends each request on a connection of its own to 127.0.0.1:port and expects its answer, byte
/// for byte; a failure names the request.
void ExpectAnswers(int port, const std::vector<Expected>& cases);

/// The small file many tests write as www/hello.txt.
inline constexpr std::string_view kHelloBody = "Hello, world!\r\n";
/// The whole answer to GET /hello.txt when www/hello.txt holds kHelloBody.
std::string HelloAnswer(const SiteDir& site);

/// The value of the field `name` in the head that starts `answer` ("" when it has none).
std::string FieldValue(std::string_view answer, std::string_view name);

/// Reads from `client` until the head has arrived (it holds the empty line); what arrived,
/// possibly with the first bytes of the body, its Date lines checked (CheckedDates).
std::string ReadHead(Client& client, std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// One answer taken from a stream: its head and its body, framed by Content-Length.
struct Answer {
  std::string head;
  std::string body;
};

/// Reads the next answer from `client`, `buffer` holding what was read past the last one; a 204
/// or 304 ends with its head, any other answer without a Content-Length takes what comes until
/// the connection closes. Nothing when
/// the answer is not whole by the timeout. The head's Date line is checked (CheckedDates).
std::optional<Answer> NextAnswer(Client& client, std::string& buffer,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Seconds since `start`, for tests that time how soon the server acts.
double Since(std::chrono::steady_clock::time_point start);

/// Stops the server with SIGTERM and expects a clean end: exit 0 and nothing on stderr.
void StopCleanly(ServerProcess& proc);

// ---- files ----

/// Makes Root()/relative a sparse file of `size` zero bytes with `markers` (offset, byte)
/// written over it; a failure fails the test that asked.
void WriteSparse(const SiteDir& site, const std::string& relative, int64_t size,
                 const std::vector<std::pair<int64_t, char>>& markers = {});

/// Copies the example site's options (all but the port) and its www/ into `site`.
void CopyExampleSite(SiteDir& site);

/// An empty folder of its own (downloads, a browser profile, an install prefix).
using tallowmere::testing::ScratchFolder;

/// A fixture for tests that point outside clients at a working site: the example site in a
/// fresh folder, served by the real binary, and stopped cleanly (exit 0, nothing on stderr) when
/// the test ends. A test's SetUp adds its own files to site_, then calls Serve().
class ServedExampleSite : public ::testing::Test {
 protected:
  /// Copies the example site into site_, so SetUp can add to it before serving.
  ServedExampleSite() { CopyExampleSite(site_); }
  /// Starts the server in site_ and waits until it listens; one that does not fails the test.
  void Serve();
  /// Stops the server, when one was started, and expects a clean end.
  void TearDown() override;

  /// "127.0.0.1:port", as a client names the server.
  std::string Host() const { return "127.0.0.1:" + std::to_string(site_.Port()); }
  /// The full http URL of `path` on the server.
  std::string Url(std::string_view path) const { return "http://" + Host() + std::string(path); }

  SiteDir site_;
  std::optional<ServerProcess> server_;
};

// ---- outside programs ----

/// The full path of `program` on PATH, or nothing when it is not installed.
std::optional<std::string> FindOnPath(const std::string& program);

/// The chromium to drive: TALLOWMERE_CHROMIUM when set, else "chromium" on PATH; or nothing.
std::optional<std::string> FindChromium();

/// A WAV file of `seconds` seconds of a 440 Hz tone, 8 kHz, 8-bit mono: the smallest media file
/// chromium plays without a codec of its own, and one whose every second lies at a known offset.
std::string ToneWav(int seconds);

/// What an outside program did: its exit status (nothing when it had to be stopped) and output.
struct ToolRun {
  std::optional<int> exit;
  std::string out;
  std::string err;
};

/// Runs `program` in the site folder to its end and collects all of its output; one still
/// running at `timeout` is ended by the harness.
ToolRun RunTool(const std::string& program, const SiteDir& site,
                const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// ---- text and process readers (the /proc ones live in support/process_status.h) ----

/// The CR LF lines of `text`; a last line without its CR LF is kept as it is.
std::vector<std::string> Lines(const std::string& text);

/// The '\n' lines of `text` that begin with `prefix`, in a set.
std::set<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

/// How many times `needle` occurs in `text` (occurrences may overlap).
size_t Count(const std::string& text, std::string_view needle);

using tallowmere::testing::DescriptorCount;
using tallowmere::testing::OpenFilesLimit;
using tallowmere::testing::QuietDescriptorCount;
using tallowmere::testing::ResidentGrowthIsTheServers;
using tallowmere::testing::ResidentKiB;
using tallowmere::testing::SettleDescriptors;

}  // namespace e2e
