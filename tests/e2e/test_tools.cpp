/*
 * Builds the exact bytes that end-to-end tests expect from the server, reads real answers off a
 * connection, and prepares the files and programs the tests need. Expected heads take their
 * validators from the file's status on disk at the moment of the call, so a file must be in its
 * final state before its answer is built. The site-relative overloads turn a name into a path
 * below Root() and pass it to the overload that takes a path. Helpers that judge a finished
 * process wait for its exit first, then for its pipes to close, and only then read its output.
 */
#include "e2e/test_tools.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#ifndef TALLOWMERE_SOURCE_DIR
#error "the build defines TALLOWMERE_SOURCE_DIR, where the example site is"
#endif

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Get(std::string_view path, std::string_view headers) {
  return "GET " + std::string(path) + " HTTP/1.0\r\n" + std::string(headers) + "\r\n";
}

Validators ValidatorsOf(const SiteDir& site, const std::string& relative) {
  return ValidatorsOf(site.Root() / relative);
}

Validators ValidatorsOf(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // The failure is recorded but does not stop the test: the caller goes on with two empty
    // validators.
    ADD_FAILURE() << "no file " << file;
    return {};
  }
  // Seconds and nanoseconds are joined into one number before they are put in hexadecimal: 1.5 s
  // after the epoch is 1500000000, written 59682f00. The cast comes before the product so that it
  // is computed in 64 bits.
  const uint64_t nanoseconds = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                               static_cast<uint64_t>(info.st_mtim.tv_nsec);
  // Four numbers of at most 16 hexadecimal digits, three dashes, two quotes and the final NUL need
  // 70 bytes at most.
  char etag[128];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx-%llx-%llx\"",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(nanoseconds));
  std::tm utc{};
  ::gmtime_r(&info.st_mtim.tv_sec, &utc);
  // Fixed English names, because an HTTP date must not change with the locale, as strftime's %a
  // and %b do.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char date[64];
  // tm_mon counts from 0 and so indexes kMonths directly, while tm_year counts from 1900. Time 0
  // gives "Thu, 01 Jan 1970 00:00:00 GMT".
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return {etag, date};
}

std::string FileHead(const SiteDir& site, const std::string& relative, std::string_view status,
                     std::string_view type, int64_t length, std::string_view contentRange) {
  return FileHead(site.Root() / relative, status, type, length, contentRange);
}

std::string FileHead(const fs::path& file, std::string_view status, std::string_view type,
                     int64_t length, std::string_view contentRange, std::string_view caching,
                     std::string_view connection, std::string_view version) {
  // The order of the lines from here on is part of the expectation, since ExpectAnswers compares
  // whole strings.
  std::string head = std::string(version) + " " + std::string(status) + "\r\n";
  head += kDateChecked;
  head += "Cache-Control: " + std::string(caching) + "\r\n";
  if (!connection.empty()) head += "Connection: " + std::string(connection) + "\r\n";
  head += "Server: Tallowmere\r\n";
  head += "Content-Type: " + std::string(type) + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  // A 416 never looks at the file. Any other status does, and fails the test when the file is not
  // there.
  if (!status.starts_with("416")) {
    const Validators validators = ValidatorsOf(file);
    head += "Last-Modified: " + validators.lastModified + "\r\n";
    head += "ETag: " + validators.etag + "\r\n";
  }
  if (!contentRange.empty()) head += "Content-Range: " + std::string(contentRange) + "\r\n";
  // The length comes from the caller and not from the file, so that a 206 can give the size of its
  // part alone.
  head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  return head;
}

std::string FileAnswer(const SiteDir& site, const std::string& relative, std::string_view type,
                       std::string_view body) {
  return FileAnswer(site.Root() / relative, type, body);
}

std::string FileAnswer(const fs::path& file, std::string_view type, std::string_view body,
                       std::string_view caching) {
  // The file's content is not read: `body` must be what the file holds, and it also sets the
  // Content-Length.
  return FileHead(file, "200 Ok", type, static_cast<int64_t>(body.size()), "", caching) +
         std::string(body);
}

std::string NotModifiedAnswer(const SiteDir& site, const std::string& relative) {
  const Validators validators = ValidatorsOf(site, relative);
  return Dated("HTTP/1.0 304 Not Modified\r\nCache-Control: max-age=500\r\nConnection: close\r\n"
               "Server: Tallowmere\r\nLast-Modified: " +
               validators.lastModified + "\r\nETag: " + validators.etag + "\r\n\r\n");
}

void ExpectAnswers(int port, const std::vector<Expected>& cases) {
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.request);
    // EXPECT and not ASSERT, so one wrong answer does not keep the remaining cases from running.
    EXPECT_EQ(Exchange(port, c.request), c.answer);
  }
}

std::string HelloAnswer(const SiteDir& site) {
  return FileAnswer(site, "www/hello.txt", "text/plain", kHelloBody);
}

std::string FieldValue(std::string_view answer, std::string_view name) {
  const std::string_view head = answer.substr(0, answer.find("\r\n\r\n"));
  // The leading CR LF ties the name to the start of a line: "Length" does not match inside
  // "Content-Length". The match is case-sensitive.
  const std::string key = "\r\n" + std::string(name) + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string_view::npos) return "";
  const std::size_t start = at + key.size();
  // The cut above removed the CR LF of the last field, so for that one find gives npos; the count
  // is then larger than what is left, and substr stops at the end of the head.
  return std::string(head.substr(start, head.find("\r\n", start) - start));
}

std::string ReadHead(Client& client, std::chrono::milliseconds timeout) {
  const auto since = std::chrono::system_clock::now() - 10s;  // it may have waited a while
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  // The whole text is searched each time, because the empty line may arrive split between two
  // reads. At the deadline the partial text is returned, without a failure of its own.
  while (received.find("\r\n\r\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    received += client.ReadSome(100ms);
  }
  return CheckedDates(std::move(received), since);
}

std::optional<Answer> NextAnswer(Client& client, std::string& buffer,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reads once more into `buffer`, allowing only the time left, so that all reads of one answer
  // share a single deadline. False means that the time is up or that a read brought nothing.
  auto more = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    const std::string got = client.ReadSome(left);
    buffer += got;
    return !got.empty();
  };
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // What has arrived stays in `buffer`, so a later call can carry on from it.
    if (!more()) return std::nullopt;
  }
  Answer answer{CheckedDates(buffer.substr(0, end + 4)), ""};
  // A 204 and a 304 have no body by their status, whatever their head says.
  const std::string_view status =
      answer.head.size() > 12 ? std::string_view(answer.head).substr(9, 3) : std::string_view();
  // The status is the three characters after the nine of "HTTP/1.0 ". Only the head is erased,
  // since what follows it belongs to the next answer.
  if (status == "204" || status == "304") {
    buffer.erase(0, end + 4);
    return answer;
  }
  const std::string length = FieldValue(answer.head, "Content-Length");
  if (length.empty()) {
    while (more()) {
    }
    answer.body = buffer.substr(end + 4);
    buffer.clear();
    return answer;
  }
  const std::size_t size = std::stoul(length);
  // `end` is where the empty line's CR LF CR LF starts, hence the 4. With end 96 and a length of
  // 15, the answer is whole at 115 bytes, and bytes from 115 on are kept for the next call.
  while (buffer.size() < end + 4 + size) {
    if (!more()) return std::nullopt;
  }
  answer.body = buffer.substr(end + 4, size);
  buffer.erase(0, end + 4 + size);
  return answer;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void StopCleanly(ServerProcess& proc) {
  proc.Signal(SIGTERM);
  // A server that does not exit gives an empty optional, which differs from 0 and so fails here
  // too.
  EXPECT_EQ(proc.WaitExit(), std::optional<int>(0));
  proc.WaitForStderr(kNeverPrinted, 5s);  // returns once the pipes have closed
  EXPECT_EQ(proc.Stderr(), "");
}

void WriteSparse(const SiteDir& site, const std::string& relative, int64_t size,
                 const std::vector<std::pair<int64_t, char>>& markers) {
  const fs::path path = site.Root() / relative;
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  std::error_code error;
  // Growing the empty file leaves a hole that reads as zeros, so even a huge size takes hardly any
  // disk space where the file system supports sparse files.
  fs::resize_file(path, static_cast<std::uintmax_t>(size), error);
  ASSERT_FALSE(error) << error.message();
  // Opened with `in` as well as `out`, because `out` alone would truncate the file back to
  // nothing.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, byte] : markers) {
    out.seekp(offset);
    out.put(byte);
  }
  out.close();
  // Checked after close(), since buffered bytes may only be written, and fail, at that point.
  ASSERT_TRUE(out) << "cannot write the markers of " << path;
}

void CopyExampleSite(SiteDir& site) {
  const fs::path example = fs::path(TALLOWMERE_SOURCE_DIR) / "example";
  std::error_code error;
  for (const char* top : {"options", "www"}) {
    for (auto it = fs::recursive_directory_iterator(example / top, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file()) continue;
      const std::string relative = fs::relative(it->path(), example).generic_string();
      // The test site keeps its own port, the one site.Port() gives to clients.
      if (relative == "options/port.dat") continue;
      site.Write(relative, ReadFileBytes(it->path()));
    }
  }
  if (error) ADD_FAILURE() << "cannot copy the example site: " << error.message();
}

void ServedExampleSite::Serve() {
  server_.emplace(site_);
  // On failure server_ stays set, so TearDown still stops the process.
  ASSERT_TRUE(server_->WaitServing(site_.Port()));
}

void ServedExampleSite::TearDown() {
  // Empty when Serve() was never called, for instance because SetUp skipped the test first.
  if (server_) StopCleanly(*server_);
}

std::optional<std::string> FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry, as in "/usr/bin::/bin", means the current folder to a shell; here it is
    // passed over.
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> FindChromium() {
  if (const char* named = std::getenv("TALLOWMERE_CHROMIUM"); named != nullptr && *named != '\0') {
    if (::access(named, X_OK) == 0) return std::string(named);
    // A named program that cannot be run gives nothing, with no fallback to PATH. An empty
    // variable counts as unset.
    return std::nullopt;
  }
  return FindOnPath("chromium");
}

std::string ToneWav(int seconds) {
  constexpr uint32_t kRate = 8000;
  const uint32_t samples = kRate * static_cast<uint32_t>(seconds);
  std::string wav;
  auto put = [&wav](uint32_t value, int bytes) {
    // Lowest byte first, as RIFF wants it: 8000 (0x1F40) in four bytes is 40 1F 00 00.
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>(value >> (8 * i)));
  };
  wav += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36. One second gives 8036 in a file of 8044 bytes, and second
  // n starts at byte 44 + 8000 * n.
  put(36 + samples, 4);
  wav += "WAVEfmt ";
  put(16, 4);     // the format chunk's length
  put(1, 2);      // PCM
  put(1, 2);      // one channel
  put(kRate, 4);  // samples per second
  put(kRate, 4);  // bytes per second
  put(1, 2);      // bytes per sample
  put(8, 2);      // bits per sample
  wav += "data";
  put(samples, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    // A triangle wave near 440 Hz: 18 samples up and down.
    const uint32_t phase = i % 18;
    // 8-bit WAV samples are unsigned. The value climbs from 64 at phase 0 to 190 at phase 9 and
    // falls to 78 at phase 17; 8000 / 18 is about 444 Hz.
    wav.push_back(static_cast<char>(phase < 9 ? 64 + phase * 14 : 64 + (18 - phase) * 14));
  }
  return wav;
}

ToolRun RunTool(const std::string& program, const SiteDir& site,
                const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  ServerProcess tool(program, site, args);
  ToolRun run;
  // The exit status is only recorded, so judging it is left to the caller.
  run.exit = tool.WaitExit(timeout);
  // The pipes close right after the exit, and only then is all of the output in.
  tool.WaitForStdout(kNeverPrinted, 5s);
  tool.WaitForStderr(kNeverPrinted, 5s);
  run.out = tool.Stdout();
  run.err = tool.Stderr();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\r\n" gives just "a", with no empty line after it, while "\r\n\r\n" gives two empty lines. A
  // lone '\n' does not split.
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::set<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::set<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // rfind from position 0 can match only at the start of the line. Equal lines merge in the set,
    // and a CR before the '\n' stays on the line.
    if (line.rfind(prefix, 0) == 0) lines.insert(line);
  }
  return lines;
}

size_t Count(const std::string& text, std::string_view needle) {
  size_t count = 0;
  // Moving on by one character, not by the needle's length, is what counts overlaps: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace e2e
