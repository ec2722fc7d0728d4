// The worker pool: one mutex over the queue of work, taken by the workers; each completion goes
// to its loop's mailbox, so nothing else crosses threads.

#include "platform/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tallowmere {

struct WorkerPool::Impl {
  explicit Impl(unsigned threads) : maxThreads(threads == 0 ? 1 : threads) {}

  /// One piece of work, the loop it came from, and what runs there once it is done (no loop:
  /// nothing runs after it).
  struct Job {
    Work work;
    EventLoop* home = nullptr;
    std::function<void()> done;
  };

  void Worker() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stop || !queued.empty(); });
      if (stop) return;
      Job job = std::move(queued.front());
      queued.pop_front();
      ++running;
      lock.unlock();
      job.work(stopping);
      job.work = nullptr;  // its data goes here, off the loop
      if (job.home != nullptr) job.home->PostFromAnyThread(std::move(job.done));
      lock.lock();
      --running;
    }
  }

  const unsigned maxThreads;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queued;            // guarded by mutex
  std::vector<std::thread> threads;  // guarded by mutex
  std::size_t running = 0;           // guarded by mutex
  bool stop = false;                 // guarded by mutex
};

WorkerPool::WorkerPool(unsigned threads) : impl_(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
    impl_->queued.clear();
  }
  impl_->stopping.store(true);
  impl_->changed.notify_all();
  for (std::thread& thread : impl_->threads) thread.join();
}

void WorkerPool::Submit(Work work, EventLoop& home, std::function<void()> done) {
  Queue(std::move(work), &home, std::move(done));
}

void WorkerPool::Submit(Work work) { Queue(std::move(work), nullptr, {}); }

void WorkerPool::Queue(Work work, EventLoop* home, std::function<void()> done) {
  Impl& impl = *impl_;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    const std::size_t idle = impl.threads.size() - impl.running;
    if (impl.threads.size() < impl.maxThreads && idle <= impl.queued.size()) {
      try {
        impl.threads.emplace_back([&impl] { impl.Worker(); });
      } catch (const std::system_error&) {
        // No thread to be had now: the workers there are take the work; with none at all it
        // runs below, on the loop, as it would without a pool.
      }
    }
    if (!impl.threads.empty()) {
      impl.queued.push_back(Impl::Job{std::move(work), home, std::move(done)});
      queued = true;
    }
  }
  if (!queued) {
    work(impl.stopping);
    if (done) done();
    return;
  }
  impl.changed.notify_one();
}

}  // namespace tallowmere
