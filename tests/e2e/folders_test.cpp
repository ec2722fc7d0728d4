// Folders of any size and caches that are never stale, on the real server: a big folder's read
// never keeps other clients waiting, a miss in a huge folder whose names are kept costs about
// what it costs in a tiny one, stalled listings share one snapshot and hold little memory, and a
// small file is never served a second after its bytes changed, however they were written; and a
// folder that cannot be read says why, never with an empty listing or a false "not found".

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The name of entry `i` of a generated folder: 24 bytes, lower case, so that byte order and the
/// server's case-blind order agree.
std::string EntryName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "entry-%08d-abcdef.dat", i);
  return name;
}

/// Makes Root()/relative a folder of `count` empty files named EntryName(0 ...); a failure fails
/// the test. Plain system calls: a couple of seconds for 200,000 names.
void MakeFolder(const SiteDir& site, const std::string& relative, int count) {
  const std::string folder = (site.Root() / relative).string();
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const int fd = ::open((folder + "/" + EntryName(i)).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "cannot make " << EntryName(i);
    ::close(fd);  // an empty file; nothing to flush
  }
}

/// Waits until nothing in the folders made just now can count as changed within the last second,
/// so the server may keep what it reads of them.
void LetFoldersSettle() { std::this_thread::sleep_for(1100ms); }

/// How long one exchange took, and what came back.
struct Timed {
  std::chrono::microseconds took;
  std::string answer;
};

Timed TimedExchange(int port, const std::string& request) {
  const auto start = Clock::now();
  std::string answer = Exchange(port, request, 30s);
  return Timed{std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start),
               std::move(answer)};
}

/// The whole listing of a generated folder of `count` names, as the server must send it.
std::string ExpectedListing(const std::string& heading, int count) {
  std::string page =
      Dated("HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Cache-Control: max-age=500\r\n\r\n") +
      "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: " + heading + "</H1>\r\n<HR>\r\n";
  const auto line = [&page](const std::string& name, bool isFile) {
    page += "<BR><A HREF=\"" + name + "\"><IMG SRC=\"/?WS=" +
            (isFile ? "Binary.gif" : "Folder.gif") + "\" BORDER=0>" + name + "</A>\r\n";
  };
  line(".", false);
  line("..", false);
  for (int i = 0; i < count; ++i) line(EntryName(i), true);
  page += "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n</BODY>\r\n</HTML>";
  return page;
}

/// A client that asks for a small file over and over on its own thread, noting when each
/// answer came, until it is stopped.
class SteadyClient {
 public:
  SteadyClient(int port, std::string expected) : port_(port), expected_(std::move(expected)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SteadyClient() { Stop(); }

  /// Ends the asking; the answers noted stay.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  /// How many answers came within [from, to].
  int AnsweredBetween(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(answered_.begin(), answered_.end(),
                                           [&](auto t) { return t >= from && t <= to; }));
  }
  /// Answers that were not the small file's.
  int Wrong() const { return wrong_; }
  /// All answers.
  int Answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(answered_.size());
  }

 private:
  void Run() {
    while (!stop_) {
      const std::string answer = Exchange(port_, Get("/small.txt"), 30s);
      std::lock_guard<std::mutex> lock(mutex_);
      if (answer != expected_) ++wrong_;
      answered_.push_back(Clock::now());
    }
  }

  const int port_;
  const std::string expected_;
  std::atomic<bool> stop_{false};
  std::atomic<int> wrong_{0};
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> answered_;
  std::thread thread_;
};

const std::string kSmall(1024, 's');

TEST(HugeFolders, ReadingOneNeverKeepsOtherClientsWaiting) {
  SiteDir site;
  site.Write("www/small.txt", kSmall);
  site.Write("www/huge/Mixed-Case.TXT", "mixed");
  MakeFolder(site, "www/huge", 200000);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // The folder changed just now, so every miss in it reads it again: each read takes far longer
  // than one small answer, and the small answers must keep coming while it runs. (Held on the
  // loop, a read lets at most the one small request in flight finish, just after it.)
  SteadyClient steady(site.Port(), FileAnswer(site, "www/small.txt", "text/plain", kSmall));
  std::this_thread::sleep_for(200ms);
  constexpr int kRounds = 6;
  int during = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(site.Port(), Get("/huge/missing-" + std::to_string(round)), 30s),
              kPage404);
    during += steady.AnsweredBetween(start, Clock::now());
  }
  EXPECT_EQ(Exchange(site.Port(), Get("/huge/mixed-case.txt"), 30s),
            FileAnswer(site, "www/huge/Mixed-Case.TXT", "text/plain", "mixed"));
  steady.Stop();
  EXPECT_GE(during, 2 * kRounds) << "small answers waited for the folder's reads";
  EXPECT_EQ(steady.Wrong(), 0);

  // A stop while a read is under way ends the read and the server cleanly.
  Client waiting(site.Port());
  ASSERT_TRUE(waiting.Send(Get("/huge/missing-at-stop")));
  std::this_thread::sleep_for(20ms);
  StopCleanly(proc);
}

TEST(HugeFolders, AMissCostsAboutTheSameInAHugeFolderAsInATinyOne) {
  SiteDir site;
  MakeFolder(site, "www/tiny", 10);
  MakeFolder(site, "www/huge", 200000);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  LetFoldersSettle();
  // One miss each reads the folder; from then on both answer from the names kept.
  for (const char* folder : {"tiny", "huge"}) {
    ASSERT_EQ(Exchange(site.Port(), Get(std::string("/") + folder + "/warm"), 30s), kPage404);
  }

  std::vector<int64_t> tiny;
  std::vector<int64_t> huge;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "/missing-" + std::to_string(i);
    const Timed a = TimedExchange(site.Port(), Get("/tiny" + name));
    const Timed b = TimedExchange(site.Port(), Get("/huge" + name));
    ASSERT_EQ(a.answer, kPage404);
    ASSERT_EQ(b.answer, kPage404);
    tiny.push_back(a.took.count());
    huge.push_back(b.took.count());
  }
  // A name in other case is found the same way.
  EXPECT_EQ(Exchange(site.Port(), Get("/huge/" + EntryName(123456).replace(0, 5, "ENTRY"))),
            FileAnswer(site, "www/huge/" + EntryName(123456), "application/octet-stream", ""));
  std::sort(tiny.begin(), tiny.end());
  std::sort(huge.begin(), huge.end());
  const int64_t tinyMedian = tiny[tiny.size() / 2];
  const int64_t hugeMedian = huge[huge.size() / 2];
  // Reading 200,000 names again would cost tens of milliseconds a miss; the bound is generous.
  EXPECT_LT(hugeMedian, 5 * tinyMedian + 5000)
      << "median miss: " << hugeMedian << " us in the huge folder, " << tinyMedian
      << " us in the tiny one";
  StopCleanly(proc);
}

TEST(Listings, TwentyStalledReadersShareOneSnapshotAndOthersAreStillAnswered) {
  constexpr int kEntries = 100000;
  constexpr int kReaders = 20;
  SiteDir site;
  site.Write("options/sockets.dat", "64\r\n");  // room for the readers and the others
  site.Write("www/small.txt", kSmall);
  MakeFolder(site, "www/many", kEntries);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  LetFoldersSettle();
  const std::string expected = ExpectedListing("default.invalid/many/", kEntries);
  ASSERT_EQ(Exchange(site.Port(), Get("/many/"), 60s), expected);
  const int64_t before = ResidentKiB(proc.Pid());
  ASSERT_GT(before, 0);

  std::vector<std::unique_ptr<Client>> readers;
  std::vector<std::string> received(kReaders);
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<Client>(site.Port()));
    ASSERT_TRUE(readers.back()->Send(Get("/many/")));
    received[i] = ReadHead(*readers.back());  // then they stop reading
  }
  std::this_thread::sleep_for(500ms);  // every listing runs until its client's queue is full

  const bool sanitized = std::getenv("TALLOWMERE_SANITIZED") != nullptr;
  const auto bound = sanitized ? 1000ms : 250ms;
  std::vector<std::chrono::microseconds> took;
  for (int i = 0; i < 5; ++i) {
    const Timed small = TimedExchange(site.Port(), Get("/small.txt"));
    EXPECT_EQ(small.answer, FileAnswer(site, "www/small.txt", "text/plain", kSmall));
    took.push_back(small.took);
  }
  std::sort(took.begin(), took.end());
  EXPECT_LT(took[2], bound) << "a small answer waited behind the stalled listings";
  const int64_t grown = ResidentKiB(proc.Pid()) - before;
  if (ResidentGrowthIsTheServers()) {
    EXPECT_LT(grown, 96 * 1024) << "the stalled listings hold " << grown << " KiB";
  }

  for (int i = 0; i < kReaders; ++i) {
    SCOPED_TRACE(i);
    received[i] += readers[i]->ReadAll(60s);
    EXPECT_TRUE(received[i] == expected) << "listing " << i << " differs: " << received[i].size()
                                         << " bytes against " << expected.size();
  }
  StopCleanly(proc);
}

/// How a test changes a kept file's bytes.
enum class Change { kWrite, kRenameOver, kTruncate, kMapping };

TEST(SmallFiles, AreNeverServedASecondAfterTheirBytesChangedHoweverTheyWereWritten) {
  SiteDir site;
  const std::string before(1024, 'a');
  const struct {
    const char* name;
    Change change;
  } cases[] = {{"write.txt", Change::kWrite},
               {"rename.txt", Change::kRenameOver},
               {"truncate.txt", Change::kTruncate},
               {"mapped.txt", Change::kMapping}};
  for (const auto& c : cases) site.Write(std::string("www/") + c.name, before);

  // The mapped file is written through its mapping once now: that first write moves its
  // timestamps; later writes to the same page leave them as they are until writeback.
  const std::string mappedPath = (site.Root() / "www/mapped.txt").string();
  const int fd = ::open(mappedPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapping = ::mmap(nullptr, before.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  ::close(fd);  // the mapping keeps the file
  auto* bytes = static_cast<char*>(mapping);
  bytes[0] = 'a';

  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  LetFoldersSettle();
  for (const auto& c : cases) {
    // Twice: the first answer reads the settled file and keeps it, the second is from memory.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(Exchange(site.Port(), Get(std::string("/") + c.name)),
                FileAnswer(site, std::string("www/") + c.name, "text/plain", before));
    }
  }

  struct stat old {};
  ASSERT_EQ(::stat(mappedPath.c_str(), &old), 0);
  const std::string after(1024, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = std::string("www/") + c.name;
    const std::string path = (site.Root() / relative).string();
    std::string expected = after;
    switch (c.change) {
      case Change::kWrite:
        site.Write(relative, after);
        break;
      case Change::kRenameOver:
        site.Write("www/new.tmp", after);
        std::filesystem::rename(site.Root() / "www/new.tmp", path);
        break;
      case Change::kTruncate:
        ASSERT_EQ(::truncate(path.c_str(), 100), 0);
        expected = before.substr(0, 100);
        break;
      case Change::kMapping:
        std::copy(after.begin(), after.end(), bytes);
        break;
    }
    if (c.change != Change::kMapping) {
      // The file's status shows these at once.
      EXPECT_EQ(Exchange(site.Port(), Get(std::string("/") + c.name)),
                FileAnswer(site, relative, "text/plain", expected));
      continue;
    }
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    if (now.st_mtim.tv_sec != old.st_mtim.tv_sec || now.st_mtim.tv_nsec != old.st_mtim.tv_nsec) {
      std::printf("note: the kernel wrote the mapped page back meanwhile; its timestamps moved\n");
    }
    std::this_thread::sleep_for(1050ms);
    EXPECT_EQ(Exchange(site.Port(), Get(std::string("/") + c.name)),
              FileAnswer(site, relative, "text/plain", expected));
  }
  ::munmap(mapping, before.size());
  StopCleanly(proc);
}

/// The whole answer to a request for a folder the server may not read, without persistent
/// connections.
const std::string kForbidden =
    Dated("HTTP/1.0 403 Forbidden\r\nConnection: close\r\nContent-Type: text/plain\r\n"
          "Content-Length: 10\r\n\r\nForbidden.");
/// The whole answer when the process is short of descriptors for a moment.
const std::string kUnavailable =
    Dated("HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
          "Content-Type: text/plain\r\nContent-Length: 20\r\n\r\nService Unavailable.");

TEST(FolderReads, AFolderTheServerMayNotReadIsForbiddenNeverAnEmptyListingOrAFalseMiss) {
  SiteDir site;
  site.Write("www/locked/Inside.txt", "inside");
  std::vector<std::string> args = {TALLOWMERE_BINARY, "--no-window"};
  std::string program = TALLOWMERE_BINARY;
  if (::geteuid() == 0) {
    // Root reads every folder; the server runs as nobody instead, in a site it may enter.
    const std::optional<std::string> setpriv = FindOnPath("setpriv");
    if (!setpriv) GTEST_SKIP() << "running as root without setpriv to run the server as nobody";
    program = *setpriv;
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    for (const char* folder : {"", "options", "options/IconS", "www", "www/locked"})
      std::filesystem::permissions(site.Root() / folder, std::filesystem::perms(0755));
    std::filesystem::permissions(site.Root() / "logs", std::filesystem::perms(0777));
  } else {
    args.erase(args.begin());
  }
  // Entered by anyone, listed by no one: names inside can be reached only as they are written.
  std::filesystem::permissions(site.Root() / "www/locked", std::filesystem::perms(0311));
  ServerProcess proc(program, site, args);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  EXPECT_EQ(Exchange(site.Port(), Get("/locked/")), kForbidden) << "its listing";
  EXPECT_EQ(Exchange(site.Port(), Get("/locked/inside.txt")), kForbidden) << "a name in other case";
  EXPECT_EQ(Exchange(site.Port(), Get("/locked/Inside.txt")),
            FileAnswer(site, "www/locked/Inside.txt", "text/plain", "inside"));
  std::filesystem::permissions(site.Root() / "www/locked", std::filesystem::perms(0755));
  StopCleanly(proc);
}

TEST(FolderReads, AFolderReadShortOfDescriptorsIsUnavailableForAMomentNeverEmpty) {
  // UBSan's type check of virtual calls probes memory through a pipe; with no descriptor left
  // that probe fails and the check reports a live object as invalid.
  if (std::getenv("TALLOWMERE_SANITIZED") != nullptr) {
    GTEST_SKIP() << "UBSan cannot check objects once the descriptors are used up";
  }
  SiteDir site;
  site.Write("options/loginfo.dat", "0,0,0\r\n");  // no log file to open either
  site.Write("options/sockets.dat", "64\r\n");
  site.Write("www/hello.txt", kHelloBody);
  site.Write("www/list/one.txt", "1");
  WriteSparse(site, "www/big.bin", 20 * 1024 * 1024);
  ServerProcess proc("/usr/bin/prlimit", site, {"--nofile=40:40", TALLOWMERE_BINARY, "--no-window"});
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // Downloads that are never read hold a connection and a file each, until one finds a
  // connection but no descriptor for its file; its answer closes that connection, which leaves
  // exactly one descriptor for the next connection and none for a folder.
  auto single = std::make_unique<Client>(site.Port());
  std::vector<std::unique_ptr<Client>> held;
  std::string answer;
  for (int i = 0; i < 40 && answer.empty(); ++i) {
    auto client = std::make_unique<Client>(site.Port());
    ASSERT_TRUE(client->Send(Get("/big.bin")));
    std::string head = client->ReadSome(1500ms);
    if (head.empty() && single) {
      single.reset();
      head = client->ReadSome(5s);
    }
    if (head.starts_with("HTTP/1.0 200 Ok\r\n")) {
      held.push_back(std::move(client));
      continue;
    }
    answer = CheckedDates(head + client->ReadAll(5s));
  }
  ASSERT_EQ(answer, kUnavailable) << "the descriptors never ran out";
  EXPECT_EQ(Exchange(site.Port(), Get("/list/"), 10s), kUnavailable) << "a listing";
  EXPECT_EQ(Exchange(site.Port(), Get("/list/ONE.txt"), 10s), kUnavailable) << "a name in other case";
  held.clear();
  single.reset();
  const std::string listing = Exchange(site.Port(), Get("/list/"), 20s);
  EXPECT_NE(listing.find(">one.txt</A>"), std::string::npos) << "service resumes: " << listing;
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
