#include "platform/event_loop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <system_error>
#include <utility>

#include <asio.hpp>

#include "platform/background_work.h"
#include "platform/socket_control_asio.h"
#include "platform/worker_pool.h"

namespace tallowmere {

/// The loop's one io_context and the objects that feed it.
struct EventLoop::Impl {
  // Declared first so it is destroyed last: every object below hands it handlers.
  // One thread runs everything, signals included, so the scheduler and reactor need no locks.
  asio::io_context io{ASIO_CONCURRENCY_HINT_UNSAFE};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);

  asio::steady_timer second{io};
  std::chrono::steady_clock::time_point nextTick;
  std::function<void()> tick;

  std::optional<asio::signal_set> signals;
  std::function<void(int)> onSignal;

  std::optional<asio::posix::stream_descriptor> watched;
  std::function<void()> ready;
  unsigned watchGeneration = 0;  // so a watch replaced from inside `ready` is not armed twice

  // Slow file-system work (reading big folders) runs here; only its results come back.
  WorkerPool workers{io, kWorkerThreads};

  // Last, so it goes first: its handlers must never run after it is gone.
  std::unique_ptr<SocketControlAsio> sockets;

  /// Two workers: a big folder being read never keeps a second one waiting for it.
  static constexpr unsigned kWorkerThreads = 2;

  Impl() { SetBackgroundWork(&workers); }

  ~Impl() {
    if (CurrentBackgroundWork() == &workers) SetBackgroundWork(nullptr);
    if (sockets) sockets->CloseAll();
    StopWatching();
  }

  void ArmTick() {
    nextTick += std::chrono::seconds(1);  // absolute times, so a slow tick does not push the rest
    second.expires_at(nextTick);
    second.async_wait([this](const std::error_code& ec) {
      if (ec) return;  // cancelled: EverySecond replaced the schedule, or the loop is going
      ArmTick();
      if (tick) tick();
    });
  }

  void ArmSignals() {
    signals->async_wait([this](const std::error_code& ec, int signal_number) {
      if (ec) return;  // cancelled with the set
      ArmSignals();
      if (onSignal) onSignal(signal_number);
    });
  }

  void ArmWatch() {
    watched->async_wait(asio::posix::stream_descriptor::wait_read,
                        [this, generation = watchGeneration](const std::error_code& ec) {
                          if (ec || generation != watchGeneration) return;  // cancelled or replaced
                          if (ready) ready();
                          if (watched && generation == watchGeneration) ArmWatch();
                        });
  }

  void StopWatching() {
    ++watchGeneration;
    if (!watched) return;
    std::error_code ignored;  // nothing to undo if no wait was pending
    watched->cancel(ignored);
    watched->release();  // the descriptor belongs to the display library, which closes it
    watched.reset();
  }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() = default;

SocketControl& EventLoop::Sockets(SocketEvents& events) {
  if (!impl_->sockets) impl_->sockets = std::make_unique<SocketControlAsio>(impl_->io, events);
  return *impl_->sockets;
}

void EventLoop::EverySecond(std::function<void()> tick) {
  impl_->tick = std::move(tick);
  impl_->second.cancel();
  impl_->nextTick = std::chrono::steady_clock::now();
  impl_->ArmTick();
}

void EventLoop::OnSignals(std::function<void(int signal_number)> handler) {
  // A peer that goes away mid-write must give an error code, not end the process; so must a log
  // that meets a file-size limit.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  impl_->onSignal = std::move(handler);
  if (impl_->signals) return;  // already armed; only the handler changes
  impl_->signals.emplace(impl_->io);
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
    std::error_code ignored;  // a signal that cannot be caught keeps its default action
    impl_->signals->add(signal_number, ignored);
  }
  impl_->ArmSignals();
}

void EventLoop::WatchReadable(int fd, std::function<void()> ready) {
  impl_->StopWatching();
  impl_->ready = std::move(ready);
  impl_->watched.emplace(impl_->io);
  std::error_code ec;
  impl_->watched->assign(fd, ec);
  if (ec) {
    // Not a descriptor the loop can watch; the display would then never be served, which the
    // caller sees at once, so there is nothing better to do here than to stay out of the way.
    impl_->watched.reset();
    return;
  }
  impl_->ArmWatch();
}

void EventLoop::Post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }

void EventLoop::Run() {
  impl_->io.run();
  impl_->io.restart();  // so a later Run goes on with what is still queued
}

void EventLoop::Stop() { impl_->io.stop(); }

}  // namespace tallowmere
