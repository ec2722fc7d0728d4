// Folder loans with a real worker pool: a probe never reads a folder on its loop, it waits for
// the pool's read and answers from it; requests share a read that has not begun, and one under
// way only for a settled folder; settled reads reach the cache for everyone; a folder too big
// for the budget answers the names asked; an unreadable one is told as forbidden; a request that
// ends while its read is in flight is forgotten; requests on two loops each get the read on
// their own loop. How often a folder is read is counted by watching the folder itself being
// opened. No test may touch a loop's state from another thread, and every wait is bounded.

#include "platform/folder_loans.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "support/loop_runner.h"
#include "platform/folder_cache.h"
#include "platform/task.h"
#include "platform/win_path.h"
#include "platform/worker_pool.h"
#include "support/settled_clock.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;

/// Runs `loop` until `done` holds; other threads get the core between two checks.
bool RunUntil(EventLoop& loop, const std::function<bool()>& done,
              std::chrono::milliseconds limit = 5s) {
  return testing::RunUntil(loop, done, limit, 100us);
}

/// Work that holds a pool's only thread until it is opened, the pool goes, or a few seconds pass,
/// so a read submitted behind it has not begun.
class Gate {
 public:
  /// Submits the gate to `pool` and waits (bounded) until it holds the thread.
  bool Close(WorkerPool& pool, EventLoop& home) {
    pool.Submit(
        [this](const std::atomic<bool>& stopping) {
          std::unique_lock<std::mutex> lock(mutex_);
          held_ = true;
          changed_.notify_all();
          const auto deadline = std::chrono::steady_clock::now() + 5s;
          while (!open_ && !stopping.load() && std::chrono::steady_clock::now() < deadline)
            changed_.wait_for(lock, 1ms);
        },
        home, [] {});
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

/// Watches one folder itself: each read of it opens it once, reads entries, and closes it.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(),
                                  IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE | IN_ONLYDIR),
              0);
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  /// How often the folder was opened so far: the reads of it that began.
  int Opens() {
    Take(0);
    return opens_;
  }
  /// How often it was closed again: the reads that have ended.
  int Closes() {
    Take(0);
    return closes_;
  }
  /// Waits up to five seconds for the `n`th open, or (`entries`) for entries to be read after
  /// it; false when they did not come.
  bool WaitFor(int n, bool entries = false) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (opens_ < n || (entries && accessesSinceOpen_ == 0)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      Take(static_cast<int>(left.count()));
    }
    return true;
  }

 private:
  void Take(int waitMs) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, waitMs) <= 0) return;
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len != 0) continue;  // an entry inside, not the folder itself
      if (event->mask & IN_OPEN) {
        ++opens_;
        accessesSinceOpen_ = 0;
      }
      if (event->mask & IN_ACCESS) ++accessesSinceOpen_;
      if (event->mask & IN_CLOSE_NOWRITE) ++closes_;
    }
  }

  int fd_;
  int opens_ = 0;
  int closes_ = 0;
  int accessesSinceOpen_ = 0;
};

/// One request's resolution of a path, probed again after every round of reads it waited for.
struct Request {
  Request(FolderCache& cache, EventLoop& home) : loans(cache, home) {}
  FolderLoans loans;
  std::optional<std::string> found;
  FolderTrouble trouble = FolderTrouble::None;
  int probes = 0;
  bool done = false;
  std::vector<std::thread::id> resumedOn;  // where each wait for reads ended
};

/// Resolves `path` with `request`'s loans until nothing it needs is lacking.
Task Probe(Request& request, std::string path) {
  const auto probe = [&] {
    ++request.probes;
    const std::optional<ResolvedEntry> entry =
        request.loans.Within([&] { return ResolveWinPathEntry(path, &request.loans); });
    request.found = entry ? std::optional<std::string>(entry->posix) : std::nullopt;
    request.trouble = request.loans.Trouble();
  };
  probe();
  while (request.loans.Lacking()) {
    co_await request.loans.Fetch();
    request.resumedOn.push_back(std::this_thread::get_id());
    probe();
  }
  request.done = true;
}

/// The identity a folder's status shows now.
FileIdentity IdentityNow(const std::string& folder) {
  struct stat info {};
  EXPECT_EQ(::stat(folder.c_str(), &info), 0);
  return IdentityOf(info);
}

class FolderLoansTest : public ::testing::Test {
 protected:
  /// A file `name` in the root, holding its own name.
  void Make(const std::string& name) const { std::ofstream(root_ + "/" + name) << name; }
  /// The Windows path of `name` below the root.
  std::string Path(const std::string& name) const { return root_ + "\\" + name; }
  /// A folder below the root with "Real.txt" and so many other entries that reading it takes a
  /// while (links, each looked up once more); its POSIX path.
  std::string MakeBigFolder(const std::string& name, int entries) const {
    const std::string folder = root_ + "/" + name;
    EXPECT_TRUE(std::filesystem::create_directory(folder));
    std::ofstream(folder + "/Real.txt") << "real";
    for (int i = 0; i < entries; ++i) {
      const std::string link = folder + "/link-" + std::to_string(i);
      EXPECT_EQ(::symlink("Real.txt", link.c_str()), 0);
    }
    return folder;
  }
  /// Runs the loop until `request` is done.
  bool Finish(Request& request) {
    return RunUntil(loop_, [&] { return request.done; });
  }

  EventLoop loop_;
  Gate gate_;
  // The pool goes first, so a read still running finds the cache and the loop it posts to.
  FolderCache cache_{&pool_};
  WorkerPool pool_{1};
  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
  FolderWatch watch_{root_};
  TaskRoots roots_;
};

TEST_F(FolderLoansTest, AProbeWaitsForThePoolsReadAndThenAnswersFromIt) {
  Make("Real.txt");
  ASSERT_TRUE(gate_.Close(pool_, loop_));
  Request request(cache_, loop_);
  roots_.Spawn(Probe(request, Path("real.TXT")));
  // The name is not there as written and the folder is not in memory: the probe answered as
  // if nothing were there, and nothing was read on the loop.
  EXPECT_FALSE(request.done);
  EXPECT_EQ(request.found, std::nullopt);
  EXPECT_EQ(request.probes, 1);
  RunUntil(loop_, [] { return false; }, 50ms);
  EXPECT_FALSE(request.done) << "answered without the pool's read";
  EXPECT_EQ(watch_.Opens(), 0);

  gate_.Open();
  ASSERT_TRUE(Finish(request));
  EXPECT_EQ(request.probes, 2);
  EXPECT_EQ(request.found, root_ + "/Real.txt");
  EXPECT_EQ(request.trouble, FolderTrouble::None);
  EXPECT_EQ(watch_.Opens(), 1);
  ASSERT_EQ(request.resumedOn.size(), 1u);
  EXPECT_EQ(request.resumedOn[0], std::this_thread::get_id()) << "resumed off its loop";

  // An exact name needs no read at all.
  Request exact(cache_, loop_);
  roots_.Spawn(Probe(exact, Path("Real.txt")));
  EXPECT_TRUE(exact.done);
  EXPECT_EQ(exact.probes, 1);
  EXPECT_EQ(exact.found, root_ + "/Real.txt");
  EXPECT_EQ(watch_.Opens(), 1);
}

TEST_F(FolderLoansTest, RequestsShareAReadThatHasNotBegun) {
  Make("Real.txt");
  ASSERT_TRUE(gate_.Close(pool_, loop_));
  Request first(cache_, loop_);
  Request second(cache_, loop_);
  roots_.Spawn(Probe(first, Path("REAL.txt")));
  roots_.Spawn(Probe(second, Path("missing")));
  gate_.Open();
  ASSERT_TRUE(Finish(first));
  ASSERT_TRUE(Finish(second));
  EXPECT_EQ(first.found, root_ + "/Real.txt");
  EXPECT_EQ(second.found, std::nullopt);
  EXPECT_EQ(second.probes, 2);
  EXPECT_EQ(watch_.Opens(), 1) << "each request had a read of its own";
}

TEST_F(FolderLoansTest, SettledReadsReachTheCacheForEveryone) {
  const struct {
    const char* name;
    bool settled;
  } cases[] = {{"settled", true}, {"changed just now", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_ + "/" + (c.settled ? "settled" : "fresh");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::ofstream(folder + "/Real.txt") << "real";
    FolderWatch watch(folder);
    std::optional<testing::SettledClockOf<FolderCache>> clock;
    if (c.settled) clock.emplace(cache_);
    const std::string path = folder + "\\REAL.txt";
    Request first(cache_, loop_);
    roots_.Spawn(Probe(first, path));
    ASSERT_TRUE(Finish(first));
    EXPECT_EQ(first.found, folder + "/Real.txt");
    EXPECT_EQ(cache_.Find(folder, IdentityNow(folder)) != nullptr, c.settled);
    // A later request, with loans of its own: a kept folder answers it at once.
    Request later(cache_, loop_);
    roots_.Spawn(Probe(later, folder + "\\real.TXT"));
    ASSERT_TRUE(Finish(later));
    EXPECT_EQ(later.found, folder + "/Real.txt");
    EXPECT_EQ(later.probes, c.settled ? 1 : 2);
    EXPECT_EQ(watch.Opens(), c.settled ? 1 : 2);
  }
}

TEST_F(FolderLoansTest, AReadUnderWayIsSharedOnlyWhenTheFolderHasSettled) {
  const struct {
    const char* name;
    bool settled;
  } cases[] = {{"settled", true}, {"changed just now", false}};
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::SettledClockOf<FolderCache>> clock;
    if (c.settled) clock.emplace(cache_);
    // The late request must ask while the read runs; a machine that reads the folder before it
    // asks gets another try with a bigger one.
    bool underWay = false;
    for (int entries = 20000; entries <= 80000 && !underWay; entries *= 2) {
      const std::string name = "big" + std::to_string(made++);
      const std::string folder = MakeBigFolder(name, entries);
      FolderWatch watch(folder);
      Request first(cache_, loop_);
      roots_.Spawn(Probe(first, Path(name + "\\REAL.txt")));
      ASSERT_TRUE(watch.WaitFor(1)) << "the pool never began the read";
      Request late(cache_, loop_);
      roots_.Spawn(Probe(late, Path(name + "\\real.TXT")));
      underWay = watch.Closes() == 0;
      ASSERT_TRUE(Finish(first));
      ASSERT_TRUE(Finish(late));
      if (!underWay) continue;
      EXPECT_EQ(first.found, folder + "/Real.txt");
      EXPECT_EQ(late.found, folder + "/Real.txt");
      EXPECT_EQ(late.probes, 2);
      // Shared, it is read once; otherwise the late request reads it again for itself.
      EXPECT_EQ(watch.Opens(), c.settled ? 1 : 2);
      EXPECT_EQ(cache_.Find(folder, IdentityNow(folder)) != nullptr, c.settled);
    }
    if (!underWay) GTEST_SKIP() << "every read ended before the late request could ask";
  }
}

TEST_F(FolderLoansTest, ALateRequestThatFindsTheFolderChangedReadsAgain) {
  testing::SettledClockOf<FolderCache> settled(cache_);
  bool underWay = false;
  for (int entries = 20000; entries <= 80000 && !underWay; entries *= 2) {
    const std::string name = "big" + std::to_string(entries);
    const std::string folder = MakeBigFolder(name, entries);
    FolderWatch watch(folder);
    Request first(cache_, loop_);
    roots_.Spawn(Probe(first, Path(name + "\\REAL.txt")));
    // Entries are being read, so the read has taken the folder's identity as it was.
    ASSERT_TRUE(watch.WaitFor(1, /*entries=*/true)) << "the pool never began the read";
    std::ofstream(folder + "/NEW.txt") << "new";  // changed while the read is under way
    Request late(cache_, loop_);
    roots_.Spawn(Probe(late, Path(name + "\\new.TXT")));
    underWay = watch.Closes() == 0;
    ASSERT_TRUE(Finish(first));
    ASSERT_TRUE(Finish(late));
    if (!underWay) continue;
    EXPECT_EQ(first.found, folder + "/Real.txt");
    EXPECT_EQ(late.found, folder + "/NEW.txt");
    // It joined the read under way, found it was of the folder as it had been, and read again.
    EXPECT_EQ(late.probes, 3);
    EXPECT_EQ(watch.Opens(), 2);
  }
  if (!underWay) GTEST_SKIP() << "every read ended before the late request could ask";
}

TEST_F(FolderLoansTest, AFolderTooBigForTheBudgetAnswersTheNamesAsked) {
  for (const char* name : {"Real.txt", "Other.txt", "Third.txt"}) Make(name);
  cache_.SetMaxBytes(1);  // no snapshot fits
  ASSERT_TRUE(gate_.Close(pool_, loop_));
  Request real(cache_, loop_);
  Request other(cache_, loop_);
  roots_.Spawn(Probe(real, Path("real.TXT")));
  roots_.Spawn(Probe(other, Path("OTHER.txt")));
  gate_.Open();
  ASSERT_TRUE(Finish(real));
  ASSERT_TRUE(Finish(other));
  // One read answers the names of both requests that waited for it.
  EXPECT_EQ(real.found, root_ + "/Real.txt");
  EXPECT_EQ(other.found, root_ + "/Other.txt");
  EXPECT_EQ(watch_.Opens(), 1);
  EXPECT_EQ(cache_.Folders(), 0u);

  // A name no read was asked for needs a read of its own, in a request that was lent one for
  // other names too: what that read did not look for, it cannot say is missing.
  for (Request* request : {&real, &other}) {
    request->done = false;
    roots_.Spawn(Probe(*request, Path("THIRD.TXT")));
    ASSERT_TRUE(Finish(*request));
    EXPECT_EQ(request->found, root_ + "/Third.txt");
  }
  EXPECT_EQ(watch_.Opens(), 3);

  // A listing of it is told the folder opened, with no snapshot: it reads as it goes.
  FolderLoans listing(cache_, loop_);
  const FileIdentity identity = IdentityNow(root_);
  EXPECT_EQ(listing.Within([&] { return listing.Entries(root_, identity); }), std::nullopt);
  ASSERT_TRUE(listing.Lacking());
  bool fetched = false;
  const auto fetch = [](FolderLoans& loans, bool& flag) -> Task {
    co_await loans.Fetch();
    flag = true;
  };
  roots_.Spawn(fetch(listing, fetched));
  ASSERT_TRUE(RunUntil(loop_, [&] { return fetched; }));
  const std::optional<FolderEntries> entries =
      listing.Within([&] { return listing.Entries(root_, identity); });
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->opened);
  EXPECT_EQ(entries->snapshot, nullptr);
  EXPECT_FALSE(listing.Lacking());
}

TEST_F(FolderLoansTest, AListingWaitsForItsFolderAndGetsEveryEntry) {
  Make("b");
  Make("A");
  FolderLoans loans(cache_, loop_);
  const FileIdentity identity = IdentityNow(root_);
  EXPECT_EQ(loans.Within([&] { return loans.Entries(root_, identity); }), std::nullopt);
  ASSERT_TRUE(loans.Lacking());
  EXPECT_EQ(watch_.Opens(), 0) << "the loop read the folder itself";
  bool fetched = false;
  const auto fetch = [](FolderLoans& l, bool& flag) -> Task {
    co_await l.Fetch();
    flag = true;
  };
  roots_.Spawn(fetch(loans, fetched));
  ASSERT_TRUE(RunUntil(loop_, [&] { return fetched; }));
  const std::optional<FolderEntries> entries =
      loans.Within([&] { return loans.Entries(root_, identity); });
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->opened);
  ASSERT_NE(entries->snapshot, nullptr);
  std::string names;
  for (std::size_t i = 0; i < entries->snapshot->Size(); ++i)
    names += (i > 0 ? "," : "") + std::string(entries->snapshot->Name(i));
  EXPECT_EQ(names, ".,..,A,b");
  EXPECT_FALSE(loans.Lacking());
  EXPECT_EQ(watch_.Opens(), 1);
}

TEST_F(FolderLoansTest, AnUnreadableFolderIsToldAsForbidden) {
  const std::string locked = root_ + "/locked";
  ASSERT_TRUE(std::filesystem::create_directory(locked));
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  struct Unlock {
    const std::string& folder;
    ~Unlock() { ::chmod(folder.c_str(), 0700); }
  } unlock{locked};
  if (::geteuid() == 0) {
    // Root reads every folder; the pool's one thread reads as nobody instead (the file-system
    // identity is the thread's own, and giving up root's drops its power to read anything).
    bool refused = false;
    bool done = false;
    pool_.Submit(
        [&](const std::atomic<bool>&) {
          ::setfsuid(65534);
          const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          refused = fd < 0 && errno == EACCES;
          if (fd >= 0) ::close(fd);
        },
        loop_, [&] { done = true; });
    ASSERT_TRUE(RunUntil(loop_, [&] { return done; }));
    if (!refused) GTEST_SKIP() << "running as root, and the pool's thread could not give it up";
  }

  Request request(cache_, loop_);
  roots_.Spawn(Probe(request, Path("locked\\Name.txt")));
  ASSERT_TRUE(Finish(request));
  EXPECT_EQ(request.found, std::nullopt);
  EXPECT_EQ(request.trouble, FolderTrouble::Forbidden);
  EXPECT_EQ(request.probes, 2);

  // A listing of it says the same, and a probe that needs no such folder has no trouble.
  const FileIdentity identity = IdentityNow(locked);
  const std::optional<FolderEntries> entries =
      request.loans.Within([&] { return request.loans.Entries(locked, identity); });
  ASSERT_TRUE(entries.has_value());
  EXPECT_FALSE(entries->opened);
  EXPECT_EQ(request.loans.Trouble(), FolderTrouble::Forbidden);
  Make("Real.txt");
  request.loans.Within([&] { return ResolveWinPathEntry(Path("Real.txt"), &request.loans); });
  EXPECT_EQ(request.loans.Trouble(), FolderTrouble::None);
}

TEST_F(FolderLoansTest, ARequestThatEndsWhileItsReadIsInFlightIsForgotten) {
  Make("Real.txt");
  ASSERT_TRUE(gate_.Close(pool_, loop_));
  {
    auto request = std::make_unique<Request>(cache_, loop_);
    TaskRoots roots;
    roots.Spawn(Probe(*request, Path("real.txt")));
    EXPECT_EQ(roots.Count(), 1u);
    roots.DestroyAll();  // the paused frame goes, as on the stop path, and then its request
  }
  gate_.Open();
  // The pool has one thread: once work submitted behind the read is done, the read's result has
  // come back, to nobody.
  bool passed = false;
  pool_.Submit([](const std::atomic<bool>&) {}, loop_, [&] { passed = true; });
  ASSERT_TRUE(RunUntil(loop_, [&] { return passed; }));
  EXPECT_EQ(watch_.Opens(), 1);

  Request next(cache_, loop_);
  roots_.Spawn(Probe(next, Path("real.txt")));
  ASSERT_TRUE(Finish(next));
  EXPECT_EQ(next.found, root_ + "/Real.txt");
}

/// Two loops, each run on a thread of its own, sharing one cache and one pool.
class FolderLoansOnTwoLoops : public ::testing::Test {
 protected:
  // The loops outlive the pool, which may still post to them after their requests are done;
  // the pool goes first, so a read still running finds the cache.
  EventLoop loops[2];
  Gate gate;
  FolderCache cache{&pool};
  WorkerPool pool{1};
  testing::ScratchFolder scratch;
};

TEST_F(FolderLoansOnTwoLoops, EachRequestGetsTheSharedReadOnItsOwnLoop) {
  std::ofstream(scratch.Path("Real.txt")) << "real";
  FolderWatch watch(scratch.Path());
  ASSERT_TRUE(gate.Close(pool, loops[0]));

  struct Side {
    std::thread::id thread;
    std::optional<Request> request;
    bool finished = false;
  };
  Side sides[2];
  std::atomic<int> asked{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      EventLoop& loop = loops[i];
      Side& side = sides[i];
      side.thread = std::this_thread::get_id();
      side.request.emplace(cache, loop);
      TaskRoots roots;
      roots.Spawn(Probe(*side.request, scratch.Path() + (i == 0 ? "\\REAL.txt" : "\\real.TXT")));
      asked.fetch_add(1);
      side.finished = RunUntil(loop, [&] { return side.request->done; }, 10s);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (asked.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  gate.Open();
  for (std::thread& thread : threads) thread.join();

  for (const Side& side : sides) {
    EXPECT_TRUE(side.finished);
    ASSERT_TRUE(side.request.has_value());
    EXPECT_EQ(side.request->found, scratch.Path() + "/Real.txt");
    ASSERT_EQ(side.request->resumedOn.size(), 1u);
    EXPECT_EQ(side.request->resumedOn[0], side.thread) << "resumed on another loop's thread";
  }
  EXPECT_EQ(watch.Opens(), 1) << "the loops did not share the read";
}

TEST(FolderLoansWithoutAPool, ProbesReadAtOnce) {
  testing::ScratchFolder scratch;
  std::ofstream(scratch.Path("Real.txt")) << "x";
  EventLoop loop;
  FolderCache cache(nullptr);
  testing::SettledClockOf<FolderCache> settled(cache);
  FolderLoans loans(cache, loop);
  const std::optional<ResolvedEntry> entry =
      loans.Within([&] { return ResolveWinPathEntry(scratch.Path() + "\\REAL.TXT", &loans); });
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->posix, scratch.Path() + "/Real.txt");
  EXPECT_FALSE(loans.Lacking());
  // The read was kept for everyone, and a listing needs no read of its own.
  EXPECT_EQ(cache.Folders(), 1u);
  const std::optional<FolderEntries> entries =
      loans.Within([&] { return loans.Entries(scratch.Path(), IdentityNow(scratch.Path())); });
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->opened);
  ASSERT_NE(entries->snapshot, nullptr);
  EXPECT_EQ(entries->snapshot->Size(), 3u);
}

}  // namespace
}  // namespace tallowmere
