#pragma once
// The coroutine type of a connection's life and of what it awaits: it pauses at a suspension
// point (a read, the pump, a folder read) and resumes later on the same loop's thread. Never runs
// two parts of one loop at once.

#include <coroutine>
#include <cstddef>
#include <exception>
#include <utility>

#include "platform/frame_pool.h"

namespace tallowmere {

class TaskRoots;

/// A lazily started coroutine returning nothing; awaiting it runs it to completion.
class Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  /// The frame's bookkeeping: who resumes when it ends, and whether it is a root.
  struct promise_type {
    std::coroutine_handle<> continuation;  // the awaiting parent, empty for a root
    TaskRoots* roots = nullptr;            // set for a root started by Spawn
    promise_type* previousRoot = nullptr;  // the roots' list, kept in the frames themselves so
    promise_type* nextRoot = nullptr;      // starting a handler allocates nothing more

    Task get_return_object() noexcept { return Task{Handle::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }

    /// At the end a child hands control back to its parent; a root frees itself.
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(Handle h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // The core throws nothing; an exception reaching a handler is a bug worth stopping on.
    void unhandled_exception() noexcept { std::terminate(); }

    /// The frame of a member coroutine of a PooledFrames object comes from its pool.
    template <class... Args>
    static void* operator new(std::size_t size, const PooledFrames& owner, Args&&...) {
      return PlaceFrame(&owner.Frames(), size);
    }
    static void* operator new(std::size_t size) { return PlaceFrame(nullptr, size); }
    static void operator delete(void* frame, std::size_t size) noexcept { ReleaseFrame(frame, size); }
  };

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  /// Awaiting a child starts it at once and resumes the parent when it ends.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept {
    handle_.promise().continuation = parent;
    return handle_;
  }
  void await_resume() const noexcept {}

  /// Gives up ownership of the frame (used by Spawn).
  Handle Release() noexcept { return std::exchange(handle_, {}); }

 private:
  explicit Task(Handle h) noexcept : handle_(h) {}
  Handle handle_;
};

/// The roots of every running handler, so that a stop can free frames still paused in the pump.
class TaskRoots {
 public:
  TaskRoots() = default;
  TaskRoots(const TaskRoots&) = delete;
  TaskRoots& operator=(const TaskRoots&) = delete;
  ~TaskRoots() { DestroyAll(); }

  /// Starts `task` as a root: it runs now up to its first pause and frees itself when it ends.
  void Spawn(Task task) {
    Task::Handle h = task.Release();
    if (!h) return;
    Task::promise_type& promise = h.promise();
    promise.roots = this;
    promise.nextRoot = first_;
    if (first_) first_->previousRoot = &promise;
    first_ = &promise;
    ++count_;
    h.resume();
  }

  /// Frees every paused root (and with it the children it awaits). Only for the stop path: the
  /// loop must never resume a handle of these frames afterwards.
  void DestroyAll() {
    while (first_) {
      Task::promise_type* promise = first_;
      Forget(*promise);
      Task::Handle::from_promise(*promise).destroy();
    }
  }

  /// Number of handlers still running (paused somewhere).
  std::size_t Count() const noexcept { return count_; }

 private:
  friend struct Task::promise_type::FinalAwaiter;
  void Forget(Task::promise_type& promise) noexcept {
    if (promise.previousRoot) promise.previousRoot->nextRoot = promise.nextRoot;
    if (promise.nextRoot) promise.nextRoot->previousRoot = promise.previousRoot;
    if (first_ == &promise) first_ = promise.nextRoot;
    promise.previousRoot = promise.nextRoot = nullptr;
    promise.roots = nullptr;
    --count_;
  }
  Task::promise_type* first_ = nullptr;
  std::size_t count_ = 0;
};

inline std::coroutine_handle<> Task::promise_type::FinalAwaiter::await_suspend(Handle h) noexcept {
  promise_type& promise = h.promise();
  if (promise.continuation) return promise.continuation;
  if (promise.roots) promise.roots->Forget(promise);
  h.destroy();
  return std::noop_coroutine();
}

}  // namespace tallowmere
