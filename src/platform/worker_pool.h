#pragma once
// A few threads for slow file-system work, whose results come back to the loop through its
// io_context. Threads start only when work first comes; a completion never runs off the loop.

#include <memory>

#include "platform/background_work.h"

// A worker that finishes wakes the loop by an eventfd, and the loop runs the completions as one
// of its own events.

namespace asio {
class io_context;
}

namespace tallowmere {

/// The loop's runner of slow file-system work.
class WorkerPool final : public BackgroundWork {
 public:
  /// At most `threads` workers, whose completions run on `io` (run by the loop's thread).
  WorkerPool(asio::io_context& io, unsigned threads);
  /// Drops queued work, tells running work to stop, and waits for the workers to end.
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Work work, std::function<void()> done) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowmere
