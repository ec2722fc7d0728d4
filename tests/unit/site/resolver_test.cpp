// What the site answers each request with, as a value: the status, the head byte for byte, the
// connection's fate and where the body comes from, for every answer kind (file and its ranges
// and conditions, redirect, setup error, the not-found page, listing, icon, reload, refusal), the
// Host's site folder, the index pages and their leftover quirk, literal names, and the referrer
// line, and the answers when no descriptor is left. Each test loads the options of a temporary
// working folder of its own and resolves with no worker pool, so folders are read at once. No
// answer may ever come from outside the site folder (the canary above it must never be served),
// and a test that lowers the descriptor limit must put it back before it ends. Compressed answers:
// the copy beside a file chosen by Accept-Encoding and the sidecar rule, copies made once per
// version, the validators and Vary of each representation, ranges from the file itself, and
// the heads kept per representation; a client must never get a coding it did not ask for.

#include "site/resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/answer_head.h"
#include "http/conditional.h"
#include "http/connection_plan.h"
#include "http/request_head.h"
#include "http/coded_etag.h"
#include "platform/compression_jobs.h"
#include "platform/event_loop.h"
#include "platform/folder_cache.h"
#include "platform/folder_loans.h"
#include "site/options_loader.h"
#include "support/decoded.h"
#include "support/settled_clock.h"
#include "support/temp_folder.h"
#include "support/tls_peers.h"

namespace tallowmere {
namespace {

using testing::TempWorkingFolder;

const std::string kPage404 = "HTTP/1.0 404 Not Found\r\n\r\nmissing";
const std::string kSetupText =
    "Server Setup Error; a Folder defined in the domain folder was not defined correctly (namely "
    "the one you are using";
const std::string kSetupError = "HTTP/1.0 404 Not Found\r\nContent-Type: Text/Plain\r\n\r\n" + kSetupText;
const std::string kIconHead =
    "HTTP/1.0 200 Ok\r\nCache-Control: max-age=500\r\nConnection: close\r\n"
    "Content-Type: image/gif\r\n\r\n";
const std::string kListingHead =
    "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
    "Cache-Control: max-age=500\r\n\r\n";

/// The lines of a load, dropped: the loader's own test reads them.
class QuietLog final : public LoadLog {
 public:
  void Switches(bool, bool) override {}
  void Line(std::string_view) override {}
};

/// What one answer was, copied out at once: a kept head lives only until the next request.
struct Seen {
  int status = 0;
  bool keep = false;
  bool chunked = false;
  bool reload = false;
  bool stamp = false;  // the writer adds the Date line and `added` to the head
  std::string added;
  Answer::Body body = Answer::Body::None;
  std::string head;
  std::string bytes;  // a Text body, or the bytes of a File body's range
  int64_t first = 0;
  int64_t length = 0;
  bool kept = false;  // a File body served from memory
  ListingSource listing;

  /// The head and the body's bytes, as the wire would carry them (a listing's entries aside).
  std::string Whole() const { return head + bytes; }
};

/// The bytes `[first, first + length)` of a File body.
std::string FileBytes(const Answer& answer) {
  if (answer.file.Kept()) return std::string(answer.file.KeptRange(answer.first, answer.length));
  std::string bytes(static_cast<std::size_t>(answer.length), '\0');
  const int64_t read = answer.file.File()->ReadAt(answer.first, bytes.data(), answer.length);
  bytes.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
  return bytes;
}

/// A working site with the standard options, loaded, and what one loop keeps for it.
class Site {
 public:
  Site() {
    folder.WriteStandardOptions();
    Load();
  }

  /// Loads the options again, from the previous load as a reload does, or afresh.
  void Load(bool fresh = false) {
    QuietLog log;
    LoadOutcome out = LoadOptions(fresh ? nullptr : config.get(), log);
    ASSERT_NE(out.configuration, nullptr) << out.fatal;
    config = std::move(out.configuration);
  }

  /// Turns persistent connections on (`seconds` > 0) or off, by http.dat and a reload.
  void KeepAlive(int seconds) {
    folder.Write("options/http.dat", "keepalive," + std::to_string(seconds) + "\r\n");
    Load();
  }

  /// The answer to the request text `text`, the first on its connection, in the second whose
  /// Date line is `dateLine`; `secure`: it came over TLS.
  Seen Ask(std::string_view text, std::string_view dateLine = {}, bool secure = false) {
    if (!config) {
      ADD_FAILURE() << "no configuration was loaded";
      return {};
    }
    const RequestHead request(text, true, false, config->http.Compress > 0);
    FolderLoans loans(folders, loop);
    ConnectionPlan plan = PlanConnection(request, config->http.KeepAliveSeconds > 0, 1);
    plan.secure = secure;
    std::optional<Answer> answer = Resolve(*config, request, plan, loans, caches, dateLine);
    EXPECT_TRUE(answer.has_value()) << "without a worker pool nothing waits: " << text;
    EXPECT_FALSE(loans.Lacking()) << text;
    if (!answer) return {};
    return Copy(*answer);
  }

  /// What `answer` is, copied out.
  static Seen Copy(const Answer& answer) {
    Seen seen;
    seen.status = answer.status;
    seen.keep = answer.keep;
    seen.chunked = answer.chunked;
    seen.reload = answer.reload;
    seen.stamp = answer.stamp;
    seen.added = std::string(answer.addedFields);
    seen.body = answer.body;
    seen.head = std::string(answer.Head());
    seen.first = answer.first;
    seen.length = answer.length;
    if (answer.body == Answer::Body::Text) seen.bytes = std::string(answer.Text());
    if (answer.body == Answer::Body::File) {
      seen.kept = answer.file.Kept();
      seen.bytes = FileBytes(answer);
    }
    seen.listing = answer.listing;
    return seen;
  }

  TempWorkingFolder folder;
  std::shared_ptr<const Configuration> config;
  EventLoop loop;                 // the loans' home; never run: nothing is read off it here
  FolderCache folders{nullptr};   // no worker pool: folders are read at once
  SiteCaches caches;  // compressed copies are made when a test sets caches.compressions
};

/// "GET target HTTP/1.0" with a Host line when `host` is given and `more` lines after it.
std::string Get(std::string_view target, std::string_view host = "", std::string_view more = "",
                std::string_view version = "HTTP/1.0") {
  std::string request = "GET " + std::string(target) + " " + std::string(version) + "\r\n";
  if (!host.empty()) request += "Host: " + std::string(host) + "\r\n";
  return request + std::string(more) + "\r\n";
}

/// What a file answer's heads must tell of the site file `relative`, worked out from its own
/// status here, not from anything the server keeps.
struct OnDisk {
  std::string type;
  FileValidators validators;
  int64_t size;
  FileVersion version;

  /// What the head builders are given of it.
  FileFacts Facts() const { return {type, validators.Etag(), validators.LastModified(), size, "", false}; }
};

/// The file at `relative` as its status shows it now, with the type `type`.
OnDisk Stat(const std::string& relative, std::string type) {
  struct stat info {};
  EXPECT_EQ(::stat(relative.c_str(), &info), 0) << relative;
  const FileVersion version{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                            static_cast<int64_t>(info.st_size), info.st_mtim.tv_sec,
                            info.st_mtim.tv_nsec};
  return {std::move(type), FileValidators(version), static_cast<int64_t>(info.st_size), version};
}

/// `count` bytes that are not all alike, so a range from the wrong place shows.
std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(Resolver, AWholeFileHeadCarriesTheTableTypeAndTheValidatorsOfItsStatus) {
  Site site;
  site.folder.Write("www/notes.TXT", "hello");
  const OnDisk disk = Stat("www/notes.TXT", "text/plain");
  const Seen seen = site.Ask(Get("/notes.TXT", "site.test"));
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.head, "HTTP/1.0 200 Ok\r\n"
                       "Cache-Control: max-age=500\r\n"
                       "Connection: close\r\n"
                       "Server: Tallowmere\r\n"
                       "Content-Type: text/plain\r\n"
                       "Accept-Ranges: bytes\r\n"
                       "Last-Modified: " + std::string(disk.validators.LastModified()) + "\r\n"
                       "ETag: " + std::string(disk.validators.Etag()) + "\r\n"
                       "Content-Length: 5\r\n"
                       "\r\n");
  EXPECT_EQ(seen.body, Answer::Body::File);
  EXPECT_EQ(seen.first, 0);
  EXPECT_EQ(seen.length, 5);
  EXPECT_EQ(seen.bytes, "hello");
  EXPECT_FALSE(seen.keep);
  EXPECT_FALSE(seen.chunked);
  EXPECT_FALSE(seen.reload);
}

TEST(Resolver, RangesConditionsAndHeadPickTheFileAnswer) {
  Site site;
  const std::string content = Bytes(1000);
  site.folder.Write("www/r.bin", content);
  const OnDisk disk = Stat("www/r.bin", "application/octet-stream");
  const FileFacts facts = disk.Facts();
  const std::string etag(disk.validators.Etag());
  const std::string date(disk.validators.LastModified());
  const struct {
    const char* method;
    std::string fields;
    int status;
    std::string head;
    int64_t first;
    int64_t length;  // 0: no body
  } cases[] = {
      {"GET", "", 200, FileHead(facts), 0, 1000},
      {"GET", "Range: bytes=0-\r\n", 206, PartialHead(facts, 0, 999), 0, 1000},
      {"GET", "Range: bytes=100-199\r\n", 206, PartialHead(facts, 100, 199), 100, 100},
      {"GET", "Range: bytes=-10\r\n", 206, PartialHead(facts, 990, 999), 990, 10},
      {"GET", "Range: bytes=1000-\r\n", 416, RangeNotSatisfiableHead(facts), 0, 0},
      {"GET", "If-None-Match: " + etag + "\r\n", 304, NotModifiedHead(facts), 0, 0},
      {"GET", "If-None-Match: \"old\"\r\nIf-Modified-Since: " + date + "\r\n", 200, FileHead(facts),
       0, 1000},
      {"GET", "If-Modified-Since: " + date + "\r\n", 304, NotModifiedHead(facts), 0, 0},
      {"GET", "If-Modified-Since: not a date\r\n", 200, FileHead(facts), 0, 1000},
      {"GET", "Range: bytes=5-9\r\nIf-Range: " + etag + "\r\n", 206, PartialHead(facts, 5, 9), 5, 5},
      {"GET", "Range: bytes=5-9\r\nIf-Range: " + date + "\r\n", 206, PartialHead(facts, 5, 9), 5, 5},
      {"GET", "Range: bytes=5-9\r\nIf-Range: \"old\"\r\n", 200, FileHead(facts), 0, 1000},
      {"HEAD", "", 200, FileHead(facts), 0, 0},
      {"head", "Range: bytes=100-199\r\n", 206, PartialHead(facts, 100, 199), 0, 0},
      {"HEAD", "If-None-Match: *\r\n", 304, NotModifiedHead(facts), 0, 0},
      {"HEAD", "Range: bytes=2000-\r\n", 416, RangeNotSatisfiableHead(facts), 0, 0},
  };
  for (const auto& c : cases) {
    const std::string request = std::string(c.method) + " /r.bin HTTP/1.0\r\n" + c.fields + "\r\n";
    SCOPED_TRACE(request);
    const Seen seen = site.Ask(request);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(seen.head, c.head);
    EXPECT_EQ(seen.body, c.length > 0 ? Answer::Body::File : Answer::Body::None);
    EXPECT_EQ(seen.length, c.length);
    if (c.length > 0) {
      EXPECT_EQ(seen.first, c.first);
      EXPECT_EQ(seen.bytes, content.substr(static_cast<std::size_t>(c.first),
                                           static_cast<std::size_t>(c.length)));
    }
    EXPECT_FALSE(seen.keep);
  }
}

TEST(Resolver, TheTypeComesFromTheTableWithoutRegardToCaseAndAnEmptyFileHasNoBody) {
  Site site;
  site.folder.Write("www/index.HTML", "x");
  site.folder.Write("www/notes.unknown", "y");
  site.folder.Write("www/README", "z");
  site.folder.Write("www/empty.txt", "");
  const struct {
    const char* name;
    const char* type;
    const char* body;
  } cases[] = {
      {"index.HTML", "text/html", "x"},
      {"notes.unknown", "application/octet-stream", "y"},  // the last record: every other one
      {"README", "application/octet-stream", "z"},
      {"empty.txt", "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = site.Ask(Get(std::string("/") + c.name));
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.head, FileHead(Stat(std::string("www/") + c.name, c.type).Facts()));
    EXPECT_EQ(seen.bytes, c.body);
    EXPECT_EQ(seen.body, *c.body ? Answer::Body::File : Answer::Body::None);
  }
}

TEST(Resolver, AWholeFileHeadFollowsTheFramingAndTheTypeTableOfEachRequest) {
  Site site;
  site.KeepAlive(5);
  site.folder.Write("www/h.txt", "hello");
  const OnDisk disk = Stat("www/h.txt", "text/plain");
  const auto whole = [&disk](std::string_view type, const Framing& framing) {
    return FileHead({type, disk.validators.Etag(), disk.validators.LastModified(), disk.size, "", false},
                    framing);
  };
  // The same file version, asked again and again in turn under each framing: a head kept for
  // one must never answer another.
  const struct {
    std::string request;
    Framing framing;
  } cases[] = {
      {"GET /h.txt HTTP/1.1\r\n\r\n", {true, true, true}},
      {"GET /h.txt HTTP/1.0\r\n\r\n", {false, true, false}},
      {"GET /h.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {false, true, true}},
      {"GET /h.txt HTTP/1.1\r\nConnection: close\r\n\r\n", {true, true, false}},
      {"GET /h.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\n", {true, true, false}},  // a body follows
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.request);
      const Seen seen = site.Ask(c.request);
      EXPECT_EQ(seen.head, whole("text/plain", c.framing));
      EXPECT_EQ(seen.keep, c.framing.keep);
      EXPECT_FALSE(seen.chunked);
      EXPECT_EQ(seen.bytes, "hello");
    }
  }
  // Another type for the extension reaches the next head of the unchanged file.
  site.folder.Write("options/mime.dat", "txt,text/x-notes\r\n");
  site.Load();
  EXPECT_EQ(site.Ask(cases[0].request).head, whole("text/x-notes", cases[0].framing));
  // Without persistent connections the head is the closing one again.
  site.KeepAlive(0);
  const Seen closing = site.Ask(cases[0].request);
  EXPECT_EQ(closing.head, whole("text/x-notes", {}));
  EXPECT_FALSE(closing.keep);
}

TEST(Resolver, AKeptFileHeadCarriesTheDateOfItsSecondAndTheCachingAndFieldsOfItsLoad) {
  Site site;
  site.folder.Write("www/h.txt", "hello");
  const OnDisk disk = Stat("www/h.txt", "text/plain");
  const auto stamped = [&disk](std::string_view date, std::string_view caching,
                               std::string_view added) {
    const std::string head =
        FileHead({"text/plain", disk.validators.Etag(), disk.validators.LastModified(), disk.size,
                  "", false},
                 {}, caching);
    const std::size_t status = head.find("\r\n") + 2;
    return head.substr(0, status) + std::string(date) +
           head.substr(status, head.size() - status - 2) + std::string(added) + "\r\n";
  };
  const std::string second1 = "Date: Fri, 25 Dec 2026 01:02:03 GMT\r\n";
  const std::string second2 = "Date: Fri, 25 Dec 2026 01:02:04 GMT\r\n";
  const std::string get = Get("/h.txt");
  for (const std::string* date : {&second1, &second1, &second2, &second1}) {
    const Seen seen = site.Ask(get, *date);
    EXPECT_EQ(seen.head, stamped(*date, "max-age=500", ""));
    EXPECT_FALSE(seen.stamp) << "the kept head has its date already";
  }
  // A reload's caching and fields reach the head of the unchanged file.
  site.folder.Write("options/http.dat", "cache,0\r\nheader,X-A: 1\r\ncors,1\r\n");
  site.Load();
  const std::string added = "Access-Control-Allow-Origin: *\r\nX-A: 1\r\n";
  EXPECT_EQ(site.Ask(get, second2).head, stamped(second2, "no-cache", added));
  site.folder.Write("options/http.dat", "cache,60\r\nheader,X-A: 1\r\ncors,1\r\n");
  site.Load();
  EXPECT_EQ(site.Ask(get, second2).head, stamped(second2, "max-age=60", added));
  // Any other answer the server builds is stamped by the writer, with the same fields; the
  // configured pages are left as they are.
  const Seen partial = site.Ask(Get("/h.txt", "", "Range: bytes=0-0\r\n"), second2);
  EXPECT_TRUE(partial.stamp);
  EXPECT_EQ(partial.added, added);
  EXPECT_NE(partial.head.find("\r\nCache-Control: max-age=60\r\n"), std::string::npos);
  site.folder.Write("www/sub/x.txt", "x");
  const Seen redirect = site.Ask(Get("/sub"), second2);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_TRUE(redirect.stamp);
  const Seen missing = site.Ask(Get("/missing"), second2);
  EXPECT_FALSE(missing.stamp);
  EXPECT_EQ(missing.added, "");
  EXPECT_EQ(missing.Whole(), kPage404);
}

/// Lets the answers keep files written just now, for one test.
struct SettledFiles : testing::SettledClockOf<SmallFileCache> {
  explicit SettledFiles(Site& site) : SettledClockOf(site.caches.files.contents) {}
};

TEST(Resolver, EveryChangeToAKeptFileReachesTheNextAnswer) {
  Site site;
  SettledFiles settled(site);
  site.folder.Write("www/c.txt", "first");
  const auto get = [&site] { return site.Ask(Get("/c.txt")); };
  const auto ok = [](const std::string& body) {
    return FileHead(Stat("www/c.txt", "text/plain").Facts()) + body;
  };
  EXPECT_EQ(get().Whole(), ok("first"));
  const Seen again = get();
  EXPECT_TRUE(again.kept) << "a small settled file is served from memory";
  EXPECT_EQ(again.Whole(), ok("first"));

  struct stat old {};
  ASSERT_EQ(::stat("www/c.txt", &old), 0);
  site.folder.Write("www/c.txt", "FIRST");  // the same size, and the mtime put back
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, "www/c.txt", times, 0), 0);
  EXPECT_EQ(get().Whole(), ok("FIRST"));
  ASSERT_EQ(::truncate("www/c.txt", 2), 0);
  EXPECT_EQ(get().Whole(), ok("FI"));
  site.folder.Write("www/other.txt", "replaced");
  std::filesystem::rename("www/other.txt", "www/c.txt");
  EXPECT_EQ(get().Whole(), ok("replaced"));
  site.folder.Remove("www/c.txt");
  EXPECT_EQ(get().Whole(), kPage404);
}

TEST(Resolver, AFileGoneBetweenTheProbeAndTheOpenGetsTheNotFoundPage) {
  Site site;
  // A link whose file is gone: the probe finds the name, the open finds nothing, as when the
  // file is removed between the two.
  ASSERT_EQ(::symlink("nowhere.txt", "www/gone.txt"), 0);
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    const Seen seen = site.Ask(std::string(method) + " /gone.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(seen.status, 404);
    EXPECT_EQ(seen.Whole(), std::string_view(method) == "GET" ? kPage404
                                                              : "HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_NE(seen.body, Answer::Body::File);
  }
}

/// Leaves the process no descriptor to open, for one test: the soft limit comes down to the
/// lowest free descriptor, and goes back at the end.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(lowest, 0);
    ::close(lowest);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_LT(none, 0) << "a descriptor was still free";
    if (none >= 0) ::close(none);
  }
  ~DescriptorsUsedUp() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  rlimit saved_{};
};

TEST(Resolver, WithoutADescriptorToSpareAFileOrFolderGetsTheUnavailableAnswerAndACloseNotAMiss) {
  // UBSan's type check of virtual calls probes memory through a pipe; with no descriptor left
  // that probe fails and the check reports a live object as invalid.
  if (std::getenv("TALLOWMERE_SANITIZED") != nullptr) {
    GTEST_SKIP() << "UBSan cannot check objects once the descriptors are used up";
  }
  Site site;
  site.KeepAlive(5);
  site.folder.Write("www/a.txt", "A");
  site.folder.Write("www/docs/b.txt", "b");
  const std::string unavailable =
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
      "Content-Type: text/plain\r\nContent-Length: 20\r\n\r\n";
  {
    DescriptorsUsedUp usedUp;
    const struct {
      const char* what;
      std::string request;
      std::string answer;
    } cases[] = {
        {"a file to open", Get("/a.txt", "site.test", "", "HTTP/1.1"),
         unavailable + "Service Unavailable."},
        {"its head alone", "HEAD /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n", unavailable},
        {"a folder to list", Get("/docs/", "site.test", "", "HTTP/1.1"),
         unavailable + "Service Unavailable."},
        // The name is not there as written: the folder must be read to tell, and a miss is told
        // only when it could be.
        {"a name in another case", Get("/A.TXT", "site.test", "", "HTTP/1.1"),
         unavailable + "Service Unavailable."},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const Seen seen = site.Ask(c.request);
      EXPECT_EQ(seen.status, 503);
      EXPECT_EQ(seen.Whole(), c.answer);
      EXPECT_FALSE(seen.keep) << "a close gives a descriptor back";
    }
  }
  const Seen after = site.Ask(Get("/A.TXT", "site.test", "", "HTTP/1.1"));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.bytes, "A");
  EXPECT_TRUE(after.keep);
}

TEST(Resolver, HostsPickTheirSiteAndEveryOtherHostTheDefault) {
  Site site;
  site.folder.Write("www/who.txt", "www");
  site.folder.Write("other/who.txt", "other");
  const struct {
    const char* host;
    const char* body;
  } cases[] = {
      {"site.test", "www"},          {"OTHER.Test", "other"},  {"other.test:8080", "other"},
      {"[other.test]", "www"},       {"nobody.test", "www"},   {"", "www"},
      {"default.test", "www"},       {"other.test.", "www"},
  };
  for (const auto& c : cases) EXPECT_EQ(site.Ask(Get("/who.txt", c.host)).bytes, c.body) << c.host;
}

TEST(Resolver, MissingTargetsGetTheNotFoundPageAsConfigured) {
  Site site;
  site.folder.Write("www/a.txt", "A");
  for (const char* target : {"/nothing.html", "/nothing/", "/a.txt/", "/a.txt/b", "/no/where.txt"}) {
    SCOPED_TRACE(target);
    const Seen seen = site.Ask(Get(target, "site.test"));
    EXPECT_EQ(seen.status, 404);
    EXPECT_EQ(seen.head, "HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_EQ(seen.body, Answer::Body::Text);
    EXPECT_EQ(seen.bytes, "missing");
    EXPECT_FALSE(seen.keep);
    const Seen head = site.Ask("HEAD " + std::string(target) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.head, "HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_EQ(head.body, Answer::Body::None);
  }
  // The page is the configured text, byte for byte, whatever it holds.
  site.folder.Write("options/404.dat", "HTTP/1.0 410 Gone\r\nX-Why: gone\r\n\r\n<p>gone</p>\r\n");
  site.Load();
  const Seen seen = site.Ask(Get("/nothing.html"));
  EXPECT_EQ(seen.status, 410);
  EXPECT_EQ(seen.Whole(), "HTTP/1.0 410 Gone\r\nX-Why: gone\r\n\r\n<p>gone</p>\r\n");
}

TEST(Resolver, AFolderWithoutItsSlashIsRedirectedWithThePathAsSent) {
  Site site;
  site.folder.Write("www/my docs/x.txt", "x");
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {Get("/my%20docs?q=1", "site.test:8080"),
       "HTTP/1.0 302 Redirected\r\nLocation: http://site.test:8080/my%20docs/\r\n\r\n"
       "http://site.test:8080/my%20docs/"},
      // Without a Host the location is the path alone, which every client resolves.
      {Get("/my%20docs"), "HTTP/1.0 302 Redirected\r\nLocation: /my%20docs/\r\n\r\n/my%20docs/"},
      {"HEAD /my%20docs HTTP/1.0\r\nHost: site.test\r\n\r\n",
       "HTTP/1.0 302 Redirected\r\nLocation: http://site.test/my%20docs/\r\n\r\n"},
      // A Host that would bend the head line is escaped in it.
      {Get("/my%20docs", "evil.test x\x1b[2J"),
       "HTTP/1.0 302 Redirected\r\nLocation: http://evil.test%20x%1B[2J/my%20docs/\r\n\r\n"
       "http://evil.test%20x%1B[2J/my%20docs/"},
      // The bare empty line names the site folder itself, without its slash.
      {"\r\n\r\n", "HTTP/1.0 302 Redirected\r\nLocation: /\r\n\r\n/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Seen seen = site.Ask(c.request);
    EXPECT_EQ(seen.status, 302);
    EXPECT_EQ(seen.Whole(), c.answer);
    EXPECT_EQ(seen.body, c.request.starts_with("HEAD") ? Answer::Body::None : Answer::Body::Text);
    EXPECT_FALSE(seen.keep);
  }
}

TEST(Resolver, ASiteFolderThatIsNotThereOrAPathThatIsNeitherGetsTheSetupError) {
  Site site;
  site.folder.Write("options/domains.dat", "\"a.test\",\"www\"\r\n\"b.test\",\"\"\r\n\"c.test\",\"\"\r\n");
  site.Load(true);
  site.folder.Write("www/x.txt", "x");
  site.folder.Write("www/docs/y.txt", "y");
  EXPECT_EQ(site.Ask(Get("/x.txt", "b.test")).bytes, "x") << "the folder of the record before";
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      // No site folder: the path alone would name the root of the file system.
      {Get("/etc/passwd", "c.test"), kSetupError},
      {Get("/etc/passwd", "unknown.test"), kSetupError},
      {Get("/", "c.test"), kSetupError},
      {"HEAD /x HTTP/1.0\r\nHost: c.test\r\n\r\n",
       "HTTP/1.0 404 Not Found\r\nContent-Type: Text/Plain\r\n\r\n"},
      // A folder named with more than one trailing separator is neither a folder nor a file.
      {Get("/docs//", "a.test"), kSetupError},
      {Get("/docs/%2F", "a.test"), kSetupError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Seen seen = site.Ask(c.request);
    EXPECT_EQ(seen.status, 404);
    EXPECT_EQ(seen.Whole(), c.answer);
    EXPECT_FALSE(seen.keep);
  }
}

TEST(Resolver, AFolderIsListedWithItsHeadAndTheSourceOfItsEntries) {
  Site site;
  site.folder.Write("www/docs/b.txt", "b");
  site.folder.Write("www/docs/A file.txt", "a");
  std::filesystem::create_directories("www/docs/sub");
  const Seen seen = site.Ask(Get("/docs/?sort=1", "site.test"));
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.head, kListingHead);
  EXPECT_EQ(seen.body, Answer::Body::Listing);
  EXPECT_FALSE(seen.keep);
  EXPECT_FALSE(seen.chunked);
  EXPECT_EQ(seen.listing.top,
            "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: site.test/docs/</H1>\r\n<HR>\r\n");
  EXPECT_TRUE(std::filesystem::equivalent(seen.listing.folder, "www/docs")) << seen.listing.folder;
  ASSERT_NE(seen.listing.snapshot, nullptr);
  std::vector<std::string> names;
  std::vector<uint32_t> attributes;
  for (std::size_t i = 0; i < seen.listing.snapshot->Size(); ++i) {
    names.emplace_back(seen.listing.snapshot->Name(i));
    attributes.push_back(seen.listing.snapshot->Attributes(i));
  }
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A file.txt", "b.txt", "sub"}));
  EXPECT_EQ(attributes, (std::vector<uint32_t>{kFolderAttribute, kFolderAttribute, kFileAttribute,
                                               kFileAttribute, kFolderAttribute}));

  // A HEAD request gets the head alone, and no source.
  const Seen head = site.Ask("HEAD /docs/ HTTP/1.0\r\nHost: site.test\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.head, kListingHead);
  EXPECT_EQ(head.body, Answer::Body::None);
  EXPECT_EQ(head.listing.snapshot, nullptr);
}

TEST(Resolver, AListingTopEscapesTheHostAndThePathAndItsEntriesKeepOddNames) {
  Site site;
  site.folder.Write("www/x<y/<b>&\"q\".txt", "x");
  for (const char* name : {"what?.txt", "a*b.png", "*", "back\\slash"})
    site.folder.Write(std::string("www/x<y/") + name, "f");
  const Seen seen = site.Ask(Get("/x<y/?<q>", "<i>h"));
  ASSERT_EQ(seen.body, Answer::Body::Listing);
  EXPECT_EQ(seen.listing.top,
            "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: &lt;i&gt;h/x&lt;y/</H1>\r\n<HR>\r\n");
  ASSERT_NE(seen.listing.snapshot, nullptr);
  for (const char* name : {"<b>&\"q\".txt", "what?.txt", "a*b.png", "*", "back\\slash"}) {
    EXPECT_EQ(seen.listing.snapshot->Match(name), std::optional<std::string_view>(name)) << name;
  }
}

TEST(Resolver, IndexPagesAreTriedInOrderInAnyCase) {
  Site site;
  site.folder.Write("www/one/index.htm", "second name");
  site.folder.Write("www/two/index.htm", "second name");
  site.folder.Write("www/two/index.html", "first name");
  site.folder.Write("www/Case/INDEX.HTML", "any case");
  const struct {
    const char* target;
    const char* body;
    const char* file;  // below www/, for its validators
  } cases[] = {
      {"/one/", "second name", "one/index.htm"},
      {"/two/", "first name", "two/index.html"},
      {"/case/", "any case", "Case/INDEX.HTML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Seen seen = site.Ask(Get(c.target));
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.bytes, c.body);
    // The type is the index page's, as its name is loaded.
    const std::string_view file(c.file);
    const char* type = file.ends_with(".htm") ? "application/octet-stream" : "text/html";
    EXPECT_EQ(seen.head, FileHead(Stat(std::string("www/") + c.file, type).Facts()));
  }
}

TEST(Resolver, WithAnEmptyIndexTableEveryFolderIsListed) {
  Site site;
  site.folder.Write("options/defaults.dat", "");
  site.Load(true);  // a fresh start: no names left over
  site.folder.Write("www/one/index.html", "index");
  const Seen seen = site.Ask(Get("/one/"));
  EXPECT_EQ(seen.head, kListingHead);
  EXPECT_EQ(seen.body, Answer::Body::Listing);
}

TEST(Resolver, AShortenedIndexTableLeavesItsLeftoversInPlay) {
  Site site;
  site.folder.Write("options/defaults.dat", "a.html\r\nb.html\r\nc.html\r\n");
  site.Load();
  site.folder.Write("options/defaults.dat", "a.html\r\n");
  site.Load();
  site.folder.Write("www/d1/b.html", "b");
  site.folder.Write("www/d2/x.txt", "x");
  site.folder.Write("www/d3/c.html", "c");
  site.folder.Write("www/d4/b.html", "b");
  site.folder.Write("www/d4/a.html", "a");
  // b.html sits at the count and is probed; c.html, just after, is probed too and taken as the
  // page even when there is no such file.
  EXPECT_EQ(site.Ask(Get("/d1/")).bytes, "b");
  EXPECT_EQ(site.Ask(Get("/d2/")).Whole(), kSetupError);
  EXPECT_EQ(site.Ask(Get("/d3/")).bytes, "c");
  EXPECT_EQ(site.Ask(Get("/d4/")).bytes, "a");
  // A fresh start with the short table has no leftovers: a folder without a.html is listed.
  site.Load(true);
  EXPECT_EQ(site.Ask(Get("/d1/")).body, Answer::Body::Listing);
}

TEST(Resolver, NamesAreTakenLiterallyNeverAsPatterns) {
  Site site;
  site.folder.Write("www/what?.txt", "question");
  site.folder.Write("www/a*b.png", "star");
  site.folder.Write("www/*.txt", "literal star");
  site.folder.Write("www/x?/index.html", "index in x?");
  site.folder.Write("www/other.txt", "other");
  site.folder.Write("www/ab.png", "ab");
  const struct {
    const char* target;
    const char* body;
  } found[] = {{"/what%3F.txt", "question"},
               {"/a*b.png", "star"},
               {"/a%2Ab.png", "star"},
               {"/*.txt", "literal star"},
               {"/%2a.TXT", "literal star"},
               {"/x%3F/", "index in x?"}};
  for (const auto& c : found) {
    const Seen seen = site.Ask(Get(c.target));
    EXPECT_EQ(seen.status, 200) << c.target;
    EXPECT_EQ(seen.bytes, c.body) << c.target;
  }
  // Nothing matches as a pattern: these name no file that exists.
  for (const char* target : {"/o*.txt", "/%3Fther.txt", "/a%3Fb.png", "/*", "/*.*", "/x%3F%3F/",
                             "/a%3F.png", "/%2A", "/x*/"})
    EXPECT_EQ(site.Ask(Get(target)).Whole(), kPage404) << target;
}

TEST(Resolver, RequestsNeverLeaveTheSiteFolder) {
  Site site;
  site.folder.Write("secret.txt", "SECRET");          // above the site
  site.folder.Write("options/secret.txt", "SECRET");  // beside it
  site.folder.Write("www/inside.txt", "inside");
  ASSERT_TRUE(std::filesystem::is_regular_file("secret.txt")) << "the canary is in place";
  const char* const targets[] = {
      "/../secret.txt",         "/..%2fsecret.txt",      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",   "/..\\secret.txt",       "/%2e%2e%5csecret.txt",
      "/.%2e/secret.txt",       "/%2e./%2e./secret.txt", "/....//secret.txt",
      "/..././secret.txt",      "/.../secret.txt",       "/%2e%2e%2e/secret.txt",
      "/%00/../secret.txt",     "/secret.txt%00.html",   "/inside.txt/../../secret.txt",
      "/../options/secret.txt", "/..%5coptions%5csecret.txt", "//secret.txt",
      "/\\secret.txt",          "/%5C..%5Csecret.txt",   "http://site.test/../secret.txt",
      "/C:/secret.txt",         "/*.txt",                "/%2a.txt",
      "/inside.tx?",            "/%3f",                  "/%25%32%65%25%32%65/secret.txt",
  };
  for (const char* host : {"site.test", "..", "../..", "..\\.."}) {
    EXPECT_EQ(site.Ask(Get("/inside.txt", host)).bytes, "inside") << "the site answers " << host;
  }
  for (const char* target : targets) {
    for (const char* host : {"site.test", "..", "../..", "..\\.."}) {
      SCOPED_TRACE(std::string(target) + " Host: " + host);
      const Seen seen = site.Ask(Get(target, host));
      EXPECT_EQ(seen.Whole(), kPage404);
      EXPECT_EQ(seen.bytes.find("SECRET"), std::string::npos);
    }
  }
}

TEST(Resolver, IconsComeFromTheIconFolderOnly) {
  Site site;
  site.folder.Write("options/secret.txt", "SECRET");
  site.folder.Write("www/page.gif", "PAGE");
  const struct {
    const char* line;
    const char* body;
  } cases[] = {
      {"GET /?WS=Folder.gif HTTP/1.0", "GIF89a-folder"},
      {"GET /?WS=binary.GIF HTTP/1.0", "GIF89a-binary"},  // names match without regard to case
      {"GET /?WS=..\\secret.txt HTTP/1.0", ""},
      {"GET /?WS=../secret.txt HTTP/1.0", ""},
      {"GET /?WS=.. HTTP/1.0", ""},
      {"GET /?WS=. HTTP/1.0", ""},
      {"GET /?WS=*.gif HTTP/1.0", ""},
      {"GET /?WS=Fold?r.gif HTTP/1.0", ""},
      {"GET /?WS= HTTP/1.0", ""},
      {"GET /?WS=missing.gif HTTP/1.0", ""},
      {"GET /?WS=page.gif HTTP/1.0", ""},  // never the site's own files
      {"GET /?WS=Folder.gif", ""},         // the name runs on to the end of the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Seen seen = site.Ask(std::string(c.line) + "\r\n\r\n");
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.head, kIconHead);
    EXPECT_EQ(seen.bytes, c.body);
    EXPECT_EQ(seen.body, *c.body ? Answer::Body::Text : Answer::Body::None);
  }
  const Seen head = site.Ask("HEAD /?WS=Folder.gif HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.head, kIconHead);
  EXPECT_EQ(head.body, Answer::Body::None);
  // The prefix is case-sensitive: this one names the site folder, which is listed.
  EXPECT_EQ(site.Ask("GET /?ws=Folder.gif HTTP/1.0\r\n\r\n").head, kListingHead);
}

TEST(Resolver, AFolderRedirectOverTlsStaysOnHttps) {
  Site site;
  site.folder.Write("www/my docs/x.txt", "x");
  EXPECT_EQ(site.Ask(Get("/my%20docs", "site.test:8443"), {}, true).Whole(),
            "HTTP/1.0 302 Redirected\r\nLocation: https://site.test:8443/my%20docs/\r\n\r\n"
            "https://site.test:8443/my%20docs/");
  // Without a Host the path alone keeps the client on the scheme it came by.
  EXPECT_EQ(site.Ask(Get("/my%20docs"), {}, true).Whole(),
            "HTTP/1.0 302 Redirected\r\nLocation: /my%20docs/\r\n\r\n/my%20docs/");
}

TEST(Resolver, PlainRequestsGoToHttpsOnlyWhenTheSiteServesAndWantsIt) {
  Site site;
  site.folder.Write("www/a.txt", "a");
  const testing::TestAuthority authority("Resolver Test Root");
  const std::shared_ptr<const CertificateSet> set = testing::SetFor(authority, {"site.test"});
  const std::shared_ptr<const Configuration> loaded = site.config;
  const auto with = [&](bool redirect, int32_t port, bool certificates, int32_t keepalive = 0) {
    auto config = std::make_shared<Configuration>(*loaded);
    config->http.RedirectToTls = redirect;
    config->http.TlsPort = port;
    config->http.KeepAliveSeconds = keepalive;
    config->certificates = certificates ? set : nullptr;
    return config;
  };
  const std::string moved = "HTTP/1.0 301 Moved Permanently\r\nLocation: ";
  const struct {
    const char* what;
    std::shared_ptr<const Configuration> config;
    std::string request;
    bool secure;
    std::string whole;  // the whole answer; "" for the file itself
  } cases[] = {
      {"the same host and target, the port named", with(true, 8443, true),
       Get("/a.txt?x=1", "site.test:8080"), false,
       moved + "https://site.test:8443/a.txt?x=1\r\n\r\nhttps://site.test:8443/a.txt?x=1"},
      {"the default port left out", with(true, 443, true), Get("/a.txt", "site.test"), false,
       moved + "https://site.test/a.txt\r\n\r\nhttps://site.test/a.txt"},
      {"a head alone", with(true, 443, true), "HEAD /a.txt HTTP/1.0\r\nHost: site.test\r\n\r\n",
       false, moved + "https://site.test/a.txt\r\n\r\n"},
      {"the reload request too: its secret is not answered in plain text",
       with(true, 443, true), Get("/reload-now", "site.test"), false,
       moved + "https://site.test/reload-now\r\n\r\nhttps://site.test/reload-now"},
      {"a kept connection stays", with(true, 443, true, 5),
       Get("/x", "site.test", "", "HTTP/1.1"), false,
       "HTTP/1.1 301 Moved Permanently\r\nLocation: https://site.test/x\r\n"
       "Content-Length: 19\r\n\r\nhttps://site.test/x"},
      {"an absolute target: its authority and its path", with(true, 443, true),
       "GET http://site.test/a.txt?x=1 HTTP/1.0\r\nHost: other.test\r\n\r\n", false,
       moved + "https://site.test/a.txt?x=1\r\n\r\nhttps://site.test/a.txt?x=1"},
      {"an absolute target without a path", with(true, 443, true),
       "GET http://site.test HTTP/1.0\r\n\r\n", false,
       moved + "https://site.test/\r\n\r\nhttps://site.test/"},
      {"no Host: no name to send it to", with(true, 443, true), Get("/a.txt"), false, ""},
      {"over TLS already", with(true, 443, true), Get("/a.txt", "site.test"), true, ""},
      {"redirect off", with(false, 443, true), Get("/a.txt", "site.test"), false, ""},
      {"no HTTPS listener", with(true, 0, true), Get("/a.txt", "site.test"), false, ""},
      {"no certificates loaded", with(true, 443, false), Get("/a.txt", "site.test"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site.config = c.config;
    const Seen seen = site.Ask(c.request, {}, c.secure);
    if (c.whole.empty()) {
      EXPECT_EQ(seen.status, 200);
      EXPECT_EQ(seen.bytes, "a");
    } else {
      EXPECT_EQ(seen.status, 301);
      EXPECT_EQ(seen.Whole(), c.whole);
      EXPECT_FALSE(seen.reload);
      EXPECT_EQ(seen.keep, c.config->http.KeepAliveSeconds > 0);
    }
  }
}

TEST(Resolver, TheReloadTargetAsksForAReloadAndClosesItsConnection) {
  Site site;
  const Seen seen = site.Ask(Get("/reload-now?x"));
  EXPECT_EQ(seen.status, 200);
  EXPECT_TRUE(seen.reload);
  EXPECT_FALSE(seen.keep);
  EXPECT_EQ(seen.Whole(),
            "HTTP/1.0 200 Ok\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Type: TEXT/PLAIN\r\n\r\nRELOAD COMPLETE.");
  // A longer target that starts with it reloads too; under HEAD or in another case it is an
  // ordinary target.
  EXPECT_TRUE(site.Ask(Get("/reload-nowhere")).reload);
  const Seen head = site.Ask("HEAD /reload-now HTTP/1.0\r\n\r\n");
  EXPECT_FALSE(head.reload);
  EXPECT_EQ(head.Whole(), "HTTP/1.0 404 Not Found\r\n\r\n");
  const Seen other = site.Ask(Get("/RELOAD-now"));
  EXPECT_FALSE(other.reload);
  EXPECT_EQ(other.Whole(), kPage404);

  // Even a kept HTTP/1.1 connection closes after it.
  site.KeepAlive(5);
  const Seen kept = site.Ask(Get("/reload-now", "site.test", "", "HTTP/1.1"));
  EXPECT_TRUE(kept.reload);
  EXPECT_FALSE(kept.keep);
  EXPECT_EQ(kept.Whole(),
            "HTTP/1.1 200 Ok\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Type: TEXT/PLAIN\r\nContent-Length: 16\r\n\r\nRELOAD COMPLETE.");

  // An empty reload string switches the reload off.
  site.folder.Write("options/reload.dat", "\r\n");
  site.KeepAlive(0);
  for (const char* target : {"/", "/reload-now", "/x"}) {
    EXPECT_FALSE(site.Ask(Get(target)).reload) << target;
  }
  EXPECT_EQ(site.Ask(Get("/x")).Whole(), kPage404);
}

TEST(Resolver, KeptConnectionsStayForEveryAnswerThatFramesItself) {
  Site site;
  site.KeepAlive(5);
  site.folder.Write("www/my docs/x.txt", "x");
  site.folder.Write("www/docs/a.txt", "a");
  const std::string v11 = "HTTP/1.1";
  const std::string setupLength = "Content-Length: " + std::to_string(kSetupText.size()) + "\r\n";
  const struct {
    const char* what;
    std::string request;
    int status;
    bool keep;
    bool chunked;
    std::string head;
  } cases[] = {
      {"redirect, 1.1", Get("/my%20docs", "site.test", "", v11), 302, true, false,
       "HTTP/1.1 302 Redirected\r\nLocation: http://site.test/my%20docs/\r\n"
       "Content-Length: 27\r\n\r\n"},
      {"redirect, 1.0 keep-alive", Get("/my%20docs", "", "Connection: keep-alive\r\n"), 302, true,
       false,
       "HTTP/1.0 302 Redirected\r\nLocation: /my%20docs/\r\nConnection: keep-alive\r\n"
       "Content-Length: 11\r\n\r\n"},
      {"redirect, 1.0", Get("/my%20docs"), 302, false, false,
       "HTTP/1.0 302 Redirected\r\nLocation: /my%20docs/\r\nConnection: close\r\n"
       "Content-Length: 11\r\n\r\n"},
      {"redirect, 1.1 close", Get("/my%20docs", "", "Connection: close\r\n", v11), 302, false,
       false,
       "HTTP/1.1 302 Redirected\r\nLocation: /my%20docs/\r\nConnection: close\r\n"
       "Content-Length: 11\r\n\r\n"},
      {"setup error, 1.1", Get("/docs//", "site.test", "", v11), 404, true, false,
       "HTTP/1.1 404 Not Found\r\nContent-Type: Text/Plain\r\n" + setupLength + "\r\n"},
      {"setup error, 1.0 keep-alive", Get("/docs//", "", "Connection: keep-alive\r\n"), 404, true,
       false,
       "HTTP/1.0 404 Not Found\r\nContent-Type: Text/Plain\r\nConnection: keep-alive\r\n" +
           setupLength + "\r\n"},
      {"icon, 1.1", Get("/?WS=Folder.gif", "", "", v11), 200, true, false,
       "HTTP/1.1 200 Ok\r\nCache-Control: max-age=500\r\nContent-Type: image/gif\r\n"
       "Content-Length: 13\r\n\r\n"},
      {"icon, 1.0", Get("/?WS=Folder.gif"), 200, false, false,
       "HTTP/1.0 200 Ok\r\nCache-Control: max-age=500\r\nConnection: close\r\n"
       "Content-Type: image/gif\r\nContent-Length: 13\r\n\r\n"},
      {"listing, 1.1: chunked", Get("/docs/", "", "", v11), 200, true, true,
       "HTTP/1.1 200 Ok\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"listing head alone, 1.1: as GET would get it", "HEAD /docs/ HTTP/1.1\r\n\r\n", 200, true,
       true,
       "HTTP/1.1 200 Ok\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"listing, 1.0 keep-alive: closes", Get("/docs/", "", "Connection: keep-alive\r\n"), 200,
       false, false,
       "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\n\r\n"},
      {"listing, 1.1 close", Get("/docs/", "", "Connection: close\r\n", v11), 200, false, false,
       "HTTP/1.1 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\n\r\n"},
      {"listing, 1.1 with a body announced", Get("/docs/", "", "Content-Length: 3\r\n", v11), 200,
       false, false,
       "HTTP/1.1 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\n\r\n"},
      {"the unframed not-found page, 1.1", Get("/nothing", "", "", v11), 404, false, false,
       "HTTP/1.0 404 Not Found\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen seen = site.Ask(c.request);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(seen.head, c.head);
    EXPECT_EQ(seen.keep, c.keep);
    EXPECT_EQ(seen.chunked, c.chunked);
  }
}

TEST(Resolver, TheNotFoundPageKeepsAConnectionOnlyAsItsOwnTextFramesIt) {
  const std::string framed11 = "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing";
  const std::string framedBoth =
      "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\nmissing";
  const std::string unframed = "HTTP/1.1 404 Not Found\r\n\r\nmissing";
  const std::string v11 = Get("/nothing", "site.test", "", "HTTP/1.1");
  const std::string v10 = Get("/nothing", "", "Connection: keep-alive\r\n");
  const std::string v11close = Get("/nothing", "", "Connection: close\r\n", "HTTP/1.1");
  // In turn on one site, as reloads would change the page between requests.
  const struct {
    const std::string& page;
    const std::string& request;
    int keepAlive;
    bool kept;
  } cases[] = {
      {framed11, v11, 5, true},       {framed11, v10, 5, false},   {framed11, v11, 5, true},
      {unframed, v11, 5, false},      {framedBoth, v10, 5, true},  {framedBoth, v11, 5, true},
      {framedBoth, v11close, 5, false}, {framed11, v10, 5, false}, {unframed, v11, 5, false},
      {framedBoth, v10, 0, false},    {framed11, v11, 0, false},
  };
  Site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + "\n" + c.request + "keepalive " + std::to_string(c.keepAlive));
    site.folder.Write("options/404.dat", c.page);
    site.KeepAlive(c.keepAlive);
    const Seen seen = site.Ask(c.request);
    EXPECT_EQ(seen.Whole(), c.page) << "sent as it stands";
    EXPECT_EQ(seen.keep, c.kept);
    EXPECT_EQ(seen.status, 404);
  }
}

TEST(Resolver, ARefusedRequestGetsTheBadRequestPageAndClosesItsConnection) {
  Site site;
  const Answer get = RefusedAnswer(*site.config, false, false);
  EXPECT_EQ(Site::Copy(get).Whole(), "HTTP/1.0 400 Bad Request\r\n\r\nbad");
  EXPECT_EQ(get.status, 400);
  EXPECT_FALSE(get.keep);
  const Answer head = RefusedAnswer(*site.config, true, false);
  EXPECT_EQ(Site::Copy(head).Whole(), "HTTP/1.0 400 Bad Request\r\n\r\n");
  EXPECT_EQ(head.body, Answer::Body::None);
  // Even a page that frames itself closes: where a refused request ends is not known.
  site.folder.Write("options/400.dat",
                    "HTTP/1.1 400 Bad Request\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nbad");
  site.KeepAlive(5);
  const Answer kept = RefusedAnswer(*site.config, false, true);
  EXPECT_FALSE(kept.keep);
  EXPECT_EQ(Site::Copy(kept).Whole(), site.config->page400.text);
}

TEST(Resolver, TheReferrerLineNamesOtherSitesOnlyWithTheSeparatorsAsTheyAre) {
  Site site;
  site.folder.Write("options/loginfo.dat", "1,0,1\r\n");
  site.Load();
  const std::string stamp = "03-07-2024:09:05:01->";
  const struct {
    const char* what;
    std::string request;
    std::optional<std::string> line;
  } cases[] = {
      {"another site", Get("/missing", "site.test", "Referer: http://Elsewhere.test/page\r\n"),
       stamp + "site.test\\www\\missing   FROM   Elsewhere.test/page"},
      {"the same site in another case", Get("/missing", "site.test", "Referer: http://SITE.test/page\r\n"),
       std::nullopt},
      {"no referrer", Get("/missing", "site.test"), std::nullopt},
      {"a folder of the path", Get("/a/b%20c.txt", "other.test", "Referer: https://x.test/\r\n"),
       stamp + "other.test\\other\\a\\b c.txt   FROM   x.test/"},
      {"an unknown host: the default site", Get("/p", "nobody.test", "Referer: http://x.test/\r\n"),
       stamp + "nobody.test\\www\\p   FROM   x.test/"},
      {"no host", Get("/p", "", "Referer: http://x.test/\r\n"), stamp + "\\www\\p   FROM   x.test/"},
      // What the client sent is escaped, the backslash of its host included; the path's own
      // separators stay as they are.
      {"bytes that could start a line", Get("/a%0Ab", "ev\\il", "Referer: http://x.test/\x7f\r\n"),
       stamp + "ev\\x5Cil\\www\\a\\x0Ab   FROM   x.test/\\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestHead request(c.request);
    EXPECT_EQ(ReferrerLine(*site.config, request, "03-07-2024", "09:05:01"), c.line);
  }
  // With the referrer log off there is no line at all.
  site.folder.Write("options/loginfo.dat", "1,0,0\r\n");
  site.Load();
  const RequestHead request(cases[0].request);
  EXPECT_EQ(ReferrerLine(*site.config, request, "03-07-2024", "09:05:01"), std::nullopt);
}

/// Sets the modification time of the site file `relative` to `sec`.`nsec`.
void SetModified(const std::string& relative, int64_t sec, int64_t nsec = 0) {
  const timespec times[2] = {{static_cast<time_t>(sec), static_cast<long>(nsec)},
                             {static_cast<time_t>(sec), static_cast<long>(nsec)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, relative.c_str(), times, 0), 0) << relative;
}

/// What a file answer's head tells of the site file `relative` sent in `coding`: its own
/// validators in that coding, and Vary.
FileFacts CodedFacts(const OnDisk& disk, ContentCoding coding, const std::string& etag) {
  return {disk.type, etag, disk.validators.LastModified(), disk.size,
          coding == ContentCoding::Identity ? "" : CodingToken(coding), true};
}

/// A site whose http.dat asks for `compress,level` (and keeps connections when `keep`).
void Compress(Site& site, int level, bool keep = false) {
  site.folder.Write("options/http.dat", "compress," + std::to_string(level) + "\r\n" +
                                            (keep ? "keepalive,5\r\n" : ""));
  site.Load();
}

TEST(Resolver, ACopyBesideTheFileStandsInForItAsTheClientAsks) {
  Site site;
  Compress(site, 1);
  const std::string text = Bytes(1000);
  site.folder.Write("www/app.txt", text);
  site.folder.Write("www/app.txt.gz", "GZIP-BYTES");
  site.folder.Write("www/app.txt.br", "BROTLI-BYTES!");
  SetModified("www/app.txt", 1700000000, 5);
  SetModified("www/app.txt.gz", 1700000000, 5);  // as new as its file, to the nanosecond
  SetModified("www/app.txt.br", 1700000100);
  const OnDisk file = Stat("www/app.txt", "text/plain");
  const OnDisk gz = Stat("www/app.txt.gz", "text/plain");
  const OnDisk br = Stat("www/app.txt.br", "text/plain");
  const std::string fileTag(file.validators.Etag());
  const std::string gzTag = CodedEtag(gz.validators.Etag(), ContentCoding::Gzip);
  const std::string brTag = CodedEtag(br.validators.Etag(), ContentCoding::Brotli);
  const FileFacts plain = CodedFacts(file, ContentCoding::Identity, fileTag);
  const FileFacts gzip = CodedFacts(gz, ContentCoding::Gzip, gzTag);
  const FileFacts brotli = CodedFacts(br, ContentCoding::Brotli, brTag);
  const struct {
    const char* method;
    std::string fields;
    int status;
    std::string head;
    std::string body;
  } cases[] = {
      {"GET", "Accept-Encoding: gzip\r\n", 200, FileHead(gzip), "GZIP-BYTES"},
      {"GET", "Accept-Encoding: gzip, deflate, br, zstd\r\n", 200, FileHead(brotli), "BROTLI-BYTES!"},
      {"GET", "Accept-Encoding: br;q=0.5, gzip\r\n", 200, FileHead(gzip), "GZIP-BYTES"},
      {"GET", "Accept-Encoding: br;q=0.1\r\nAccept-Encoding: gzip;q=0.2\r\n", 200, FileHead(gzip),
       "GZIP-BYTES"},
      {"GET", "Accept-Encoding: *\r\n", 200, FileHead(brotli), "BROTLI-BYTES!"},
      {"GET", "Accept-Encoding: zstd\r\n", 200, FileHead(plain), text},  // no copy in zstd
      {"GET", "Accept-Encoding: gzip;q=0, br;q=0\r\n", 200, FileHead(plain), text},
      {"GET", "Accept-Encoding: identity;q=0\r\n", 200, FileHead(plain), text},
      {"GET", "Accept-Encoding: gzip;q=0.5, identity\r\n", 200, FileHead(plain), text},
      {"GET", "Accept-Encoding: x-gzip\r\n", 200, FileHead(gzip), "GZIP-BYTES"},
      {"GET", "", 200, FileHead(plain), text},
      {"HEAD", "Accept-Encoding: gzip\r\n", 200, FileHead(gzip), ""},
      {"HEAD", "", 200, FileHead(plain), ""},
      // A range comes from the file as it is, whatever the client takes.
      {"GET", "Accept-Encoding: gzip\r\nRange: bytes=10-19\r\n", 206, PartialHead(plain, 10, 19),
       text.substr(10, 10)},
      {"GET", "Accept-Encoding: gzip\r\nRange: bytes=5000-\r\n", 416,
       RangeNotSatisfiableHead(plain), ""},
      // Each representation has its own tag, and only the one the client holds is not modified.
      {"GET", "Accept-Encoding: gzip\r\nIf-None-Match: " + gzTag + "\r\n", 304,
       NotModifiedHead(gzip), ""},
      {"GET", "If-None-Match: " + gzTag + "\r\n", 200, FileHead(plain), text},
      {"GET", "Accept-Encoding: br\r\nIf-None-Match: " + gzTag + "\r\n", 200, FileHead(brotli),
       "BROTLI-BYTES!"},
      {"GET", "Accept-Encoding: gzip\r\nIf-None-Match: " + fileTag + "\r\n", 200, FileHead(gzip),
       "GZIP-BYTES"},
      {"GET", "If-None-Match: " + fileTag + "\r\n", 304, NotModifiedHead(plain), ""},
  };
  // Twice over: a head kept for one representation must never answer for another.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const std::string request = std::string(c.method) + " /app.txt HTTP/1.0\r\n" + c.fields + "\r\n";
      SCOPED_TRACE(request);
      const Seen seen = site.Ask(request);
      EXPECT_EQ(seen.status, c.status);
      EXPECT_EQ(seen.head, c.head);
      EXPECT_EQ(seen.bytes, c.body);
    }
  }

  // Without the record the copies are ordinary files, and the file's answer is as it always was.
  Compress(site, 0);
  const Seen off = site.Ask(Get("/app.txt", "", "Accept-Encoding: gzip\r\n"));
  EXPECT_EQ(off.head, FileHead(file.Facts()));
  EXPECT_EQ(off.bytes, text);
}

TEST(Resolver, OnlyACopyThatIsARegularFileNoOlderThanItsFileStandsInForIt) {
  Site site;
  Compress(site, 1);
  const std::string text = Bytes(600);
  site.folder.Write("www/target.gz", "ELSEWHERE");
  const struct {
    const char* what;
    std::function<void()> make;  // makes www/x.txt.gz beside www/x.txt
    bool used;
  } cases[] = {
      {"a newer copy", [] { SetModified("www/x.txt.gz", 1700000001); }, true},
      {"a copy older by a nanosecond",
       [] {
         SetModified("www/x.txt", 1700000000, 2);
         SetModified("www/x.txt.gz", 1700000000, 1);
       },
       false},
      {"a folder of that name",
       [] {
         std::filesystem::remove("www/x.txt.gz");
         std::filesystem::create_directory("www/x.txt.gz");
         SetModified("www/x.txt.gz", 1700000001);
       },
       false},
      {"a link to a copy",
       [] {
         std::filesystem::remove("www/x.txt.gz");
         std::filesystem::create_symlink("target.gz", "www/x.txt.gz");
         SetModified("www/target.gz", 1700000001);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("www/x.txt.gz");
    site.folder.Write("www/x.txt", text);
    site.folder.Write("www/x.txt.gz", "COPY");
    SetModified("www/x.txt", 1700000000);
    c.make();
    const Seen seen = site.Ask(Get("/x.txt", "", "Accept-Encoding: gzip\r\n"));
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.bytes, c.used ? "COPY" : text);
    EXPECT_EQ(seen.head.find("Content-Encoding: gzip") != std::string::npos, c.used) << seen.head;
    // With no usable copy at all the answer cannot vary.
    EXPECT_EQ(seen.head.find("Vary: Accept-Encoding") != std::string::npos, c.used) << seen.head;
  }
  // A copy whose file is missing stands in for nothing: the path is simply not there.
  std::filesystem::remove("www/x.txt");
  std::filesystem::remove_all("www/x.txt.gz");
  site.folder.Write("www/x.txt.gz", "ORPHAN");
  const Seen missing = site.Ask(Get("/x.txt", "", "Accept-Encoding: gzip\r\n"));
  EXPECT_EQ(missing.Whole(), kPage404);
  // A copy the client does not take still makes the answer vary.
  site.folder.Write("www/y.txt", text);
  site.folder.Write("www/y.txt.br", "BR");
  SetModified("www/y.txt", 1700000000);
  const Seen varied = site.Ask(Get("/y.txt", "", "Accept-Encoding: gzip\r\n"));
  EXPECT_EQ(varied.bytes, text);
  EXPECT_NE(varied.head.find("Vary: Accept-Encoding"), std::string::npos) << varied.head;
}

TEST(Resolver, TextIsCompressedOncePerVersionAndAChangedFileIsNeverSentFromAnOldCopy) {
  Site site;
  Compress(site, 2, true);
  CompressionJobs jobs(nullptr, CompressedCache::kDefaultBudget, testing::Later);  // at once
  site.caches.compressions = &jobs;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i % 17) + " of a text file\n";
  site.folder.Write("www/notes.txt", text);
  site.folder.Write("www/small.txt", "tiny");
  site.folder.Write("www/data.bin", text);
  const std::string http11 = "HTTP/1.1";
  const auto ask = [&](std::string_view target, std::string_view fields) {
    return site.Ask(Get(target, "", fields, http11));
  };

  const OnDisk disk = Stat("www/notes.txt", "text/plain");
  for (const ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Brotli}) {
    SCOPED_TRACE(std::string(CodingToken(coding)));
    const std::string fields = "Accept-Encoding: " + std::string(CodingToken(coding)) + "\r\n";
    const Seen seen = ask("/notes.txt", fields);
    ASSERT_EQ(seen.status, 200);
    EXPECT_EQ(testing::Decode(coding, seen.bytes), text);
    EXPECT_TRUE(seen.kept);
    const FileValidators coded(disk.version, coding);
    const std::string tag(coded.Etag());
    FileFacts facts = CodedFacts(disk, coding, tag);
    facts.size = static_cast<int64_t>(seen.bytes.size());
    EXPECT_EQ(seen.head, FileHead(facts, {true, true, true}));
    EXPECT_EQ(ask("/notes.txt", fields).bytes, seen.bytes);
    // Not modified only for the coding the client holds.
    const std::string held = "If-None-Match: " + std::string(coded.Etag()) + "\r\n";
    EXPECT_EQ(ask("/notes.txt", fields + held).status, 304);
    EXPECT_EQ(ask("/notes.txt", held).status, 200);
  }
  EXPECT_EQ(jobs.Cache().Entries(), 2u);
  // The file itself to a client that takes no coding, varied; too small or not text: as ever.
  const Seen plain = ask("/notes.txt", "");
  EXPECT_EQ(plain.bytes, text);
  EXPECT_NE(plain.head.find("Vary: Accept-Encoding\r\n"), std::string::npos);
  EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos);
  for (const char* other : {"/small.txt", "/data.bin"}) {
    const Seen seen = ask(other, "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(seen.head.find("Content-Encoding"), std::string::npos) << other;
    EXPECT_EQ(seen.head.find("Vary"), std::string::npos) << other;
  }

  // Rewritten, the same length: the next answer is the new text's, never the old copy.
  std::string changed = text;
  changed[0] = 'L';
  site.folder.Write("www/notes.txt", changed);
  SetModified("www/notes.txt", 1700000000);
  const Seen fresh = ask("/notes.txt", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(testing::Gunzip(fresh.bytes), changed);
}

TEST(Resolver, AListingIsCompressedOnlyWhenCopiesAreMadeAndTheClientTakesGzip) {
  Site site;
  site.folder.Write("www/docs/a.txt", "a");
  const struct {
    int level;
    const char* fields;
    ContentCoding coding;
    bool vary;
  } cases[] = {
      {2, "Accept-Encoding: gzip\r\n", ContentCoding::Gzip, true},
      {2, "Accept-Encoding: br\r\n", ContentCoding::Identity, true},
      {2, "", ContentCoding::Identity, true},
      {1, "Accept-Encoding: gzip\r\n", ContentCoding::Identity, false},
      {0, "Accept-Encoding: gzip\r\n", ContentCoding::Identity, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << " " << c.fields);
    Compress(site, c.level);
    const Seen seen = site.Ask(Get("/docs/", "site.test", c.fields));
    ASSERT_EQ(seen.body, Answer::Body::Listing);
    EXPECT_EQ(seen.listing.coding, c.coding);
    EXPECT_EQ(seen.head, ListingHead({}, false,
                                     c.coding == ContentCoding::Gzip ? "gzip" : "", c.vary));
    const Seen head = site.Ask(std::string("HEAD /docs/ HTTP/1.0\r\nHost: site.test\r\n") +
                               c.fields + "\r\n");
    EXPECT_EQ(head.head, seen.head);
  }
}

TEST(Resolver, OtherMethodsGetThe400PageA405OrThePreflightsAnswerAsTheSiteSays) {
  Site site;
  site.folder.Write("www/a.txt", "a");
  const std::string post = "POST /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n";
  const std::string preflight =
      "OPTIONS /a.txt HTTP/1.1\r\nHost: site.test\r\nAccess-Control-Request-Headers: x-a, x-b\r\n\r\n";
  const std::string odd =
      "OPTIONS /a.txt HTTP/1.1\r\nHost: site.test\r\nAccess-Control-Request-Headers: x\"y\r\n\r\n";
  // The options mode as it always was: the 400 page as written, whatever the method.
  for (const std::string& text : {post, preflight}) {
    const Seen seen = site.Ask(text);
    EXPECT_EQ(seen.status, 400) << text;
    EXPECT_EQ(seen.Whole(), site.config->page400.text) << text;
  }
  // With CORS on, a preflight is answered; the other methods still get the 400 page.
  site.folder.Write("options/http.dat", "cors,1\r\n");
  site.Load();
  const Seen allowed = site.Ask(preflight);
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.head, PreflightHead("GET, HEAD, OPTIONS", "x-a, x-b"));
  EXPECT_EQ(allowed.bytes, "");
  EXPECT_EQ(allowed.added, "Access-Control-Allow-Origin: *\r\n");
  EXPECT_EQ(site.Ask(odd).head, PreflightHead("GET, HEAD, OPTIONS", ""))
      << "a list that is not of names is not echoed";
  EXPECT_EQ(site.Ask(post).status, 400);
  // A served folder's way: 405 and the methods there are.
  auto served = std::make_shared<Configuration>(*site.config);
  served->methodNotAllowed = true;
  site.config = served;
  const Seen refused = site.Ask(post);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.Whole(), MethodNotAllowedHead("GET, HEAD, OPTIONS") +
                                 std::string(kMethodNotAllowedBody));
}

TEST(Resolver, DotfilesAppRoutesAndLinksOutOfTheSiteFollowTheirRecords) {
  Site site;
  site.folder.Write("www/index.html", "<p>app</p>");
  site.folder.Write("www/.env", "secret");
  site.folder.Write("www/.well-known/x.txt", "known");
  site.folder.Write("outside/secret.txt", "outside");
  std::filesystem::create_directory_symlink(site.folder.Path() / "outside",
                                            site.folder.Path() / "www" / "out");
  const std::string html = "Accept: text/html\r\n";
  const struct {
    const char* records;
    std::string text;
    int status;
    const char* body;  // of a 200
  } cases[] = {
      {"", Get("/.env", "site.test"), 200, "secret"},
      {"", Get("/out/secret.txt", "site.test"), 404, ""},
      {"", Get("/route", "site.test", html), 404, ""},
      {"dotfiles,0\r\n", Get("/.env", "site.test"), 404, ""},
      {"dotfiles,0\r\n", Get("/%2eenv", "site.test"), 404, ""},
      {"dotfiles,0\r\n", Get("/.well-known/x.txt", "site.test"), 200, "known"},
      {"followlinks,1\r\n", Get("/out/secret.txt", "site.test"), 200, "outside"},
      {"spa,1\r\n", Get("/route", "site.test", html), 200, "<p>app</p>"},
      {"spa,1\r\n", Get("/route/deeper", "site.test", html), 200, "<p>app</p>"},
      {"spa,1\r\n", Get("/route", "site.test"), 404, ""},
      {"spa,1\r\n", Get("/missing.js", "site.test", html), 404, ""},
      {"spa,1\r\n", "HEAD /route HTTP/1.0\r\nHost: site.test\r\nAccept: text/html\r\n\r\n", 200, ""},
      // The app's page for a host whose site has none is a miss.
      {"spa,1\r\n", Get("/route", "other.test", html), 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.records) + c.text);
    site.folder.Write("options/http.dat", c.records);
    site.Load();
    const Seen seen = site.Ask(c.text);
    EXPECT_EQ(seen.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(seen.Whole(), site.config->page404.text);
    } else {
      EXPECT_EQ(seen.bytes, c.body);
    }
  }
}

TEST(Resolver, TheLinkRulesVerdictIsKeptSoAFileAskedAgainReachesNoFileSystem) {
  Site site;
  site.folder.Write("www/a.txt", "a");
  const std::string text = Get("/a.txt", "site.test");
  EXPECT_EQ(site.Ask(text).bytes, "a");
  const std::size_t checks = site.caches.links.Checks();
  EXPECT_EQ(checks, 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(site.Ask(text).bytes, "a");
  EXPECT_EQ(site.caches.links.Checks(), checks);
}

}  // namespace
}  // namespace tallowmere
