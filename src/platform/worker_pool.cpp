// The worker pool. Two locks' worth of sharing and no more: the queue of work (taken by the
// workers) and the list of completions (taken by the loop), both under one mutex; the work and
// its completion own their data, so nothing else crosses threads.

#include "platform/worker_pool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio.hpp>

namespace tallowmere {

struct WorkerPool::Impl {
  Impl(asio::io_context& io, unsigned threads) : wake(io), maxThreads(threads == 0 ? 1 : threads) {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd >= 0) {
      std::error_code ec;
      wake.assign(fd, ec);
      if (ec) ::close(fd);  // never assigned: ours to close; the pool then works inline
    }
  }

  /// One piece of work and what runs on the loop once it is done.
  struct Job {
    Work work;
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
      lock.lock();
      --running;
      finished.push_back(std::move(job.done));
      lock.unlock();
      const uint64_t one = 1;
      // The counter cannot overflow in practice; a failed write would leave the completion
      // until the next one wakes the loop, and the wait below is re-armed either way.
      (void)!::write(wake.native_handle(), &one, sizeof one);
      lock.lock();
    }
  }

  void ArmWake() {
    if (armed || !wake.is_open()) return;
    armed = true;
    wake.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& ec) {
      armed = false;
      if (ec) return;  // cancelled: the pool is going
      uint64_t count = 0;
      // Non-blocking: EAGAIN only means another wake already emptied the counter.
      (void)!::read(wake.native_handle(), &count, sizeof count);
      std::deque<std::function<void()>> ready;
      bool more = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready.swap(finished);
        outstanding -= ready.size();
        more = outstanding > 0;
      }
      if (more) ArmWake();
      // A completion may submit more work, which arms the wait again if it is not armed.
      for (std::function<void()>& done : ready) done();
    });
  }

  asio::posix::stream_descriptor wake;
  const unsigned maxThreads;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queued;
  std::deque<std::function<void()>> finished;
  std::vector<std::thread> threads;
  std::size_t running = 0;
  std::size_t outstanding = 0;  // submitted and not yet completed on the loop (loop's count)
  bool stop = false;
  bool armed = false;
};

WorkerPool::WorkerPool(asio::io_context& io, unsigned threads)
    : impl_(std::make_unique<Impl>(io, threads)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
    impl_->queued.clear();
  }
  impl_->stopping.store(true);
  impl_->changed.notify_all();
  for (std::thread& thread : impl_->threads) thread.join();
  std::error_code ignored;  // the pool is going: a wait that cannot be cancelled never runs
  impl_->wake.cancel(ignored);
  impl_->wake.close(ignored);
}

void WorkerPool::Submit(Work work, std::function<void()> done) {
  Impl& impl = *impl_;
  if (!impl.wake.is_open()) {
    // No way back to the loop: the work runs here, as it would without a pool.
    work(impl.stopping);
    done();
    return;
  }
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
      impl.queued.push_back(Impl::Job{std::move(work), std::move(done)});
      ++impl.outstanding;
      queued = true;
    }
  }
  if (!queued) {
    work(impl.stopping);
    done();
    return;
  }
  impl.changed.notify_one();
  impl.ArmWake();
}

}  // namespace tallowmere
