// The worker pool and the loop's mailbox it answers through: work runs off the loop, its
// completion on the loop that asked for it, work still queued when the pool goes is dropped,
// and mail from any number of threads arrives once each. No test may touch a loop's state from
// another thread, and every wait is bounded: the loop runs until a condition holds or a few
// seconds pass.

#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/event_loop.h"
#include "support/loop_runner.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;

/// Runs `loop` until `done` holds; other threads get the core between two checks.
bool RunUntil(EventLoop& loop, const std::function<bool()>& done,
              std::chrono::milliseconds limit = 5s) {
  return testing::RunUntil(loop, done, limit, 100us);
}

/// A piece of work that holds a pool's only thread until the pool goes (or a few seconds pass),
/// so what is submitted behind it stays queued.
class Gate {
 public:
  /// The work to submit: waits for the pool's end, noting that it began and what it saw.
  WorkerPool::Work Work() {
    return [this](const std::atomic<bool>& stopping) {
      std::unique_lock<std::mutex> lock(mutex_);
      began_ = true;
      changed_.notify_all();
      // The pool tells its end through the flag alone, so the wait looks at it now and then.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!stopping.load() && std::chrono::steady_clock::now() < deadline)
        changed_.wait_for(lock, 1ms);
      sawStopping_ = stopping.load();
    };
  }
  /// Waits (bounded) until the work holds the thread.
  bool Began() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return began_; });
  }
  bool SawStopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sawStopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool began_ = false;
  bool sawStopping_ = false;
};

TEST(WorkerPool, WorkRunsOffTheLoopAndItsCompletionOnTheLoopThatAskedForIt) {
  // Two loops, each on a thread of its own, share one pool: a completion must come back to the
  // loop that submitted its work, never to the other loop or to the pool's thread.
  WorkerPool pool(2);
  constexpr int kJobs = 20;
  struct Seen {
    std::thread::id loop;
    std::mutex workMutex;
    std::vector<std::thread::id> work;  // guarded by workMutex
    std::vector<std::thread::id> done;  // the loop's thread only
    bool finished = false;
  };
  Seen seen[2];
  std::vector<std::thread> loops;
  for (Seen& record : seen) {
    loops.emplace_back([&pool, &record] {
      EventLoop loop;
      record.loop = std::this_thread::get_id();
      for (int job = 0; job < kJobs; ++job) {
        pool.Submit(
            [&record](const std::atomic<bool>&) {
              std::lock_guard<std::mutex> lock(record.workMutex);
              record.work.push_back(std::this_thread::get_id());
            },
            loop, [&record] { record.done.push_back(std::this_thread::get_id()); });
      }
      record.finished = RunUntil(loop, [&] { return record.done.size() == kJobs; });
    });
  }
  for (std::thread& thread : loops) thread.join();
  for (Seen& record : seen) {
    EXPECT_TRUE(record.finished) << record.done.size() << " of " << kJobs << " completions";
    std::lock_guard<std::mutex> lock(record.workMutex);
    EXPECT_EQ(record.work.size(), static_cast<std::size_t>(kJobs));
    for (const std::thread::id worker : record.work) {
      EXPECT_NE(worker, record.loop) << "work ran on the loop";
    }
    for (const std::thread::id home : record.done) {
      EXPECT_EQ(home, record.loop) << "a completion ran off its loop";
    }
  }
}

TEST(WorkerPool, WorkStillQueuedWhenThePoolGoesIsDroppedAndTheRunningWorkIsToldToStop) {
  EventLoop loop;
  Gate gate;
  bool queuedRan = false;
  bool queuedDone = false;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    WorkerPool pool(1);
    pool.Submit(gate.Work(), loop, [] {});
    ASSERT_TRUE(gate.Began());
    // Behind the gate: queued, never begun.
    pool.Submit([&queuedRan, held](const std::atomic<bool>&) { queuedRan = true; }, loop,
                [&queuedDone, held] { queuedDone = true; });
    held.reset();
    EXPECT_FALSE(watch.expired()) << "the queued work lost its data before it was dropped";
  }  // the pool goes while the gate still runs
  EXPECT_TRUE(gate.SawStopping()) << "the running work was not told the pool was going";
  EXPECT_TRUE(watch.expired()) << "the dropped work's data was kept";
  // Whatever the pool posted on its way out has run by now; the dropped completion is not there.
  bool marker = false;
  loop.PostFromAnyThread([&] { marker = true; });
  EXPECT_TRUE(RunUntil(loop, [&] { return marker; }));
  EXPECT_FALSE(queuedRan);
  EXPECT_FALSE(queuedDone);
}

TEST(EventLoopMail, MailFromSeveralThreadsArrivesExactlyOnceEach) {
  EventLoop loop;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // Touched on the loop only: a piece of mail run twice, or run off the loop, shows here (and
  // as a race under the thread sanitizer).
  std::vector<int> runs(kThreads * kEach, 0);
  int total = 0;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        const int item = t * kEach + i;
        loop.PostFromAnyThread([&runs, &total, item] {
          ++runs[static_cast<std::size_t>(item)];
          ++total;
        });
      }
    });
  }
  go.store(true);
  // The loop runs while the posters post: mail comes in while it is being emptied.
  const bool all = RunUntil(loop, [&] { return total >= kThreads * kEach; }, 10s);
  for (std::thread& poster : posters) poster.join();
  // Nothing more may come once every poster has finished.
  RunUntil(loop, [] { return false; }, 50ms);
  EXPECT_TRUE(all) << total << " of " << kThreads * kEach;
  EXPECT_EQ(total, kThreads * kEach);
  int missing = 0;
  int twice = 0;
  for (int count : runs) {
    missing += count == 0;
    twice += count > 1;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
}

TEST(EventLoopMail, MailStillWaitingWhenTheLoopGoesIsDroppedUnrun) {
  bool ran = false;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    EventLoop loop;
    std::thread poster(
        [&loop, &ran, held] { loop.PostFromAnyThread([&ran, held] { ran = true; }); });
    poster.join();
    held.reset();
    EXPECT_FALSE(watch.expired());
  }  // never run
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired()) << "mail the loop never ran was kept past the loop";
}

TEST(EventLoopMail, MailPostedBeforeARunWaitsForItAndSurvivesAStop) {
  // Mail from a thread that finished before the loop ever ran, and mail that comes between two
  // runs, are both delivered: a Stop ends one run, not the mailbox.
  EventLoop loop;
  std::vector<int> order;
  std::thread([&] { loop.PostFromAnyThread([&] { order.push_back(1); }); }).join();
  ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 1; }));
  std::thread([&] { loop.PostFromAnyThread([&] { order.push_back(2); }); }).join();
  ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(EventLoopMail, ALoopMadeWhileDescriptorsRanShortStillGetsItsMail) {
  // UBSan's type check of virtual calls probes memory through a pipe, which fails while the
  // descriptors are used up.
  if (std::getenv("TALLOWMERE_SANITIZED") != nullptr) {
    GTEST_SKIP() << "UBSan cannot check objects once the descriptors are used up";
  }
  // The loop's mailbox is the last descriptor it makes, so a count of free descriptors exists
  // with which the rest of the loop is made and the mailbox is not. Such a loop must either not
  // be made at all or still run what other threads post to it.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct Restore {
    const rlimit& limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};
  int made = 0;
  for (int spare = 1; spare <= 4; ++spare) {
    SCOPED_TRACE(spare);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    bool room = true;  // the next `spare` descriptors are free, so exactly they can be had
    for (int fd = lowestFree; fd < lowestFree + spare; ++fd)
      room = room && ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!room) continue;
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::unique_ptr<EventLoop> loop;
    try {
      loop = std::make_unique<EventLoop>();
    } catch (const std::exception&) {
      // Not made: that is one of the two right answers.
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    if (!loop) continue;
    ++made;
    bool ran = false;
    std::thread([&] { loop->PostFromAnyThread([&] { ran = true; }); }).join();
    EXPECT_TRUE(RunUntil(*loop, [&] { return ran; }, 1s))
        << "the loop was made, and its mail never ran";
  }
  EXPECT_GT(made, 0) << "no loop could be made even with four free descriptors";
}

}  // namespace
}  // namespace tallowmere
