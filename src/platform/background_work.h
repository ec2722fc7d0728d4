#pragma once
// Where slow file-system work runs: off the loop, on threads of its own, with only its result
// coming back to the loop. The work never touches what the server keeps, only what it was given.

#include <atomic>
#include <cstdint>
#include <functional>

// Reading a big folder takes far longer than one turn of the loop may; everything the server
// keeps stays on the loop's one thread.

namespace tallowmere {

/// Runs file-system work off the loop and hands each result back on it.
class BackgroundWork {
 public:
  /// A piece of work; `stopping` turns true when the runner goes away, and a long read then
  /// gives up at its next step.
  using Work = std::function<void(const std::atomic<bool>& stopping)>;

  virtual ~BackgroundWork() = default;
  /// Runs `work` on another thread, then `done` on the loop's thread. Work still queued when the
  /// runner goes away is dropped, `done` and all.
  virtual void Submit(Work work, std::function<void()> done) = 0;
};

/// The runner of this process, or null when there is none (tests, tools): then slow work runs
/// where it is asked for, on the caller's thread.
BackgroundWork* CurrentBackgroundWork() noexcept;

/// Counts the changes of runner, so work handed to an earlier one (and dropped with it) is not
/// waited for under a later one.
uint64_t BackgroundWorkGeneration() noexcept;

/// Makes `work` the runner of this process (null: none). Called by whoever owns it, on the loop.
void SetBackgroundWork(BackgroundWork* work) noexcept;

}  // namespace tallowmere
