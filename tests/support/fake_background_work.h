#pragma once
// A runner of background work that runs nothing by itself: tests decide when queued work runs
// and when its completion comes back, on the test's one thread, and it is made the process's
// runner for as long as it lives. It never runs work on a thread of its own, and only one may live at a time.

#include <deque>
#include <functional>

#include "platform/background_work.h"

namespace tallowmere::testing {

/// Queues work; Begin runs the work, Finish its completions.
class FakeBackgroundWork final : public BackgroundWork {
 public:
  FakeBackgroundWork() { SetBackgroundWork(this); }
  ~FakeBackgroundWork() override { SetBackgroundWork(nullptr); }
  FakeBackgroundWork(const FakeBackgroundWork&) = delete;
  FakeBackgroundWork& operator=(const FakeBackgroundWork&) = delete;

  void Submit(Work work, std::function<void()> done) override {
    queued_.push_back(Job{std::move(work), std::move(done)});
  }

  /// Runs the work queued so far, as the workers would; the completions wait for Finish.
  void Begin() {
    while (!queued_.empty()) {
      Job job = std::move(queued_.front());
      queued_.pop_front();
      job.work(stopping_);
      begun_.push_back(std::move(job.done));
    }
  }
  /// Runs the completions of the work begun so far, as the loop would.
  void Finish() {
    std::deque<std::function<void()>> ready;
    ready.swap(begun_);
    for (auto& done : ready) done();
  }
  /// Begin and Finish until nothing is left.
  void RunAll() {
    while (!queued_.empty() || !begun_.empty()) {
      Begin();
      Finish();
    }
  }
  /// Work queued and not yet begun.
  std::size_t Queued() const { return queued_.size(); }

 private:
  struct Job {
    Work work;
    std::function<void()> done;
  };
  std::deque<Job> queued_;
  std::deque<std::function<void()>> begun_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tallowmere::testing
