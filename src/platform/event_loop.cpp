#include "platform/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/loop_core.h"

namespace tallowmere {

/// The loop's core and the objects that feed it.
struct EventLoop::Impl {
  // Declared first so it is destroyed last: every object below hands it handlers.
  LoopCore core;
  asio::executor_work_guard<asio::io_context::executor_type> work =
      asio::make_work_guard(core.io);

  asio::steady_timer second{core.io};
  std::chrono::steady_clock::time_point nextTick;
  std::function<void()> tick;

  std::optional<asio::signal_set> signals;
  std::function<void(int)> onSignal;

  std::optional<asio::posix::stream_descriptor> watched;
  std::function<void()> ready;
  unsigned watchGeneration = 0;  // so a watch replaced from inside `ready` is not armed twice

  // Work from other threads: a list under a lock, and an eventfd that wakes the loop for it, so
  // the io_context itself stays lock-free.
  std::mutex mailMutex;
  std::vector<std::function<void()>> mail;  // guarded by mailMutex
  bool mailOpen = true;                      // guarded by mailMutex
  asio::posix::stream_descriptor mailbox{core.io};
  // Without a descriptor for the mailbox (the process was short of them when the loop was made),
  // the loop looks for mail every few milliseconds instead; it costs wakeups, and loses nothing.
  asio::steady_timer mailPoll{core.io};
  bool mailArmed = false;                    // the loop's thread only

  Impl() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd >= 0) {
      std::error_code ec;
      mailbox.assign(fd, ec);
      if (ec) ::close(fd);  // never assigned: ours to close; the mail is then polled for
    }
    ArmMail();
  }

  ~Impl() {
    std::vector<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mailMutex);
      mailOpen = false;
      dropped.swap(mail);
    }
    // Dropped unrun, outside the lock: what a piece of mail holds may post again as it goes,
    // which then finds the mailbox closed instead of waiting on its lock.
    dropped.clear();
    core.lingering.CloseAll();
    StopWatching();
    std::error_code ignored;  // the loop is going: a wait that cannot be cancelled never runs
    mailPoll.cancel();
    mailbox.cancel(ignored);
    mailbox.close(ignored);
  }

  void ArmMail() {
    if (mailArmed) return;
    mailArmed = true;
    if (!mailbox.is_open()) {
      mailPoll.expires_after(std::chrono::milliseconds(5));
      mailPoll.async_wait([this](const std::error_code& ec) {
        mailArmed = false;
        if (ec) return;  // cancelled: the loop is going
        RunMail();
        ArmMail();
      });
      return;
    }
    mailbox.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& ec) {
      mailArmed = false;
      if (ec) return;  // cancelled: the loop is going
      uint64_t count = 0;
      // Non-blocking: EAGAIN only means an earlier wake already emptied the counter.
      (void)!::read(mailbox.native_handle(), &count, sizeof count);
      RunMail();
      ArmMail();
    });
  }

  void RunMail() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> lock(mailMutex);
      ready.swap(mail);
    }
    for (std::function<void()>& work : ready) work();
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

/// The friend through which the platform's parts reach a loop's core.
struct LoopCoreAccess {
  static LoopCore& Of(EventLoop& loop) noexcept { return loop.impl_->core; }
};

LoopCore& CoreOf(EventLoop& loop) noexcept { return LoopCoreAccess::Of(loop); }

FramePool& EventLoop::Frames() noexcept { return impl_->core.frames; }

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() = default;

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
  impl_->signals.emplace(impl_->core.io);
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
    std::error_code ignored;  // a signal that cannot be caught keeps its default action
    impl_->signals->add(signal_number, ignored);
  }
  impl_->ArmSignals();
}

void EventLoop::WatchReadable(int fd, std::function<void()> ready) {
  impl_->StopWatching();
  impl_->ready = std::move(ready);
  impl_->watched.emplace(impl_->core.io);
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

void EventLoop::Post(std::function<void()> work) { asio::post(impl_->core.io, std::move(work)); }

void EventLoop::PostFromAnyThread(std::function<void()> work) {
  Impl& impl = *impl_;
  // The wake is written under the lock too, so it never meets a mailbox the loop's end has
  // closed (or a descriptor that has since been given to something else).
  std::lock_guard<std::mutex> lock(impl.mailMutex);
  if (!impl.mailOpen) return;
  impl.mail.push_back(std::move(work));
  if (impl.mail.size() > 1) return;  // a wake for the mail before it is on its way already
  const uint64_t one = 1;
  // The counter cannot overflow in practice; should the write fail (or no mailbox be there to
  // write to), the work runs with the next wake or the next poll.
  (void)!::write(impl.mailbox.native_handle(), &one, sizeof one);
}

void EventLoop::Run() {
  impl_->core.io.run();
  impl_->core.io.restart();  // so a later Run goes on with what is still queued
}

void EventLoop::Stop() { impl_->core.io.stop(); }

}  // namespace tallowmere
