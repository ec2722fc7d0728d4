#pragma once
// A few threads for slow file-system work (reading big folders), shared by every loop: the work
// runs on a thread of the pool, its completion back on the loop that asked for it. Threads start
// only when work first comes; a completion never runs off its loop.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace tallowmere {

/// The runner of slow file-system work. Shared between threads: guarded inside.
class WorkerPool {
 public:
  /// A piece of work; `stopping` turns true when the pool goes away, and a long read then gives
  /// up at its next step.
  using Work = std::function<void(const std::atomic<bool>& stopping)>;

  /// At most `threads` workers.
  explicit WorkerPool(unsigned threads);
  /// Drops queued work, tells running work to stop, and waits for the workers to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Runs `work` on a thread of the pool, then `done` on `home`. Work still queued when the pool
  /// goes away is dropped, `done` and all; with no thread to be had, both run here at once.
  void Submit(Work work, EventLoop& home, std::function<void()> done);
  /// Runs `work` on a thread of the pool, with nothing to run after it on any loop: work whose
  /// result others find for themselves (a compressed copy in a shared cache). Dropped, or run
  /// here, as Submit's.
  void Submit(Work work);

 private:
  /// Queues `work` with what follows it on `home` (none when null).
  void Queue(Work work, EventLoop* home, std::function<void()> done);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere
