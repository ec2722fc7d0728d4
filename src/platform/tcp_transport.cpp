// The TCP transport. Reads and writes are plain non-blocking system calls on the descriptor; the
// loop is asked to wait only after one of them said it would block, so a connection costs no
// buffer of its own while it waits, and a write that fits leaves within the turn that made it.

#include "platform/tcp_transport.h"

#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/loop_core.h"
#include "platform/socket_adoption.h"

namespace tallowmere {

namespace {

using asio::ip::tcp;

/// Reads a wakeup takes at most before other connections get a turn.
constexpr int kReadsPerTurn = 16;
/// Writes a turn makes at most for one connection before other connections get a turn.
constexpr int kWritesPerTurn = 8;

}  // namespace

struct TcpTransport::Impl {
  explicit Impl(LoopCore& core) : core(core), socket(core.io), queue(core.pieces) {}

  /// Resumes `waiter` on a turn of its own (never inside the call that decided to).
  void Post(std::coroutine_handle<> waiter) {
    if (waiter) asio::post(core.io, [waiter] { waiter.resume(); });
  }

  /// Resumes the waiters whose condition now holds.
  void WakeWaiters() {
    if (pumpWaiter && (broken || !queue.HoldsProducer())) Post(std::exchange(pumpWaiter, {}));
    if (flushWaiter && (broken || queue.Unsent() == 0)) Post(std::exchange(flushWaiter, {}));
  }

  /// The connection broke: nothing more leaves, and whoever waits learns it.
  void Break() {
    broken = true;
    ++generation;  // pending waits step aside; their waiters are resumed here instead
    std::error_code ignored;  // the pending operations only need to stop
    socket.cancel(ignored);
    writeArmed = dropArmed = false;
    queue.Clear();
    Post(std::exchange(readWaiter, {}));
    WakeWaiters();
  }

  void Consume(std::size_t n) {
    queue.Consume(n);
    progress += n;
  }

  /// Writes as much of the queue as the system takes now, a bounded number of calls.
  void WriteNow() {
    if (!open || broken || writeArmed) return;
    for (int step = 0; step < kWritesPerTurn && queue.Unsent() > 0; ++step) {
      std::size_t attempted = 0;
      ssize_t wrote = 0;
      if (queue.HeadIsFile()) {
        const FileRun run = queue.HeadFileRun();
        attempted = run.length;
        off_t offset = static_cast<off_t>(run.offset);
        wrote = ::sendfile(socket.native_handle(), run.file->Descriptor(), &offset, run.length);
        if (wrote == 0 && attempted > 0) {
          // The file ends before the range does: it shrank. Nothing may stand in for those bytes.
          Break();
          return;
        }
      } else {
        iovec pieces[SendQueue::kGatherMax];
        std::size_t count = 0;
        queue.GatherText([&](const char* data, std::size_t size) {
          pieces[count++] = iovec{const_cast<char*>(data), size};
          attempted += size;
        });
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // Text followed by a file range (a head, then the file's bytes) is held back for those
        // bytes: they leave together in full segments, and the range's last one leaves at once.
        const int flags = MSG_NOSIGNAL | (queue.FileAfter(count) ? MSG_MORE : 0);
        wrote = ::sendmsg(socket.native_handle(), &message, flags);
      }
      if (wrote < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Break();
        return;
      }
      Consume(static_cast<std::size_t>(wrote));
      if (static_cast<std::size_t>(wrote) < attempted) break;  // the system's buffer is full
    }
    if (queue.Unsent() > 0) ArmWrite();
    WakeWaiters();
  }

  /// Waits until the socket takes more, then writes on.
  void ArmWrite() {
    if (writeArmed) return;
    writeArmed = true;
    socket.async_wait(tcp::socket::wait_write, [this, g = generation](const std::error_code& ec) {
      if (g != generation) return;
      writeArmed = false;
      if (ec) {
        Break();
        return;
      }
      WriteNow();
    });
  }

  /// Reads and drops what the client sends while an answer that ends the connection goes out:
  /// into the landing, by the reactor, so a client that sends nothing more costs one read that
  /// finds nothing and no re-arming of the socket's events.
  void ArmDrop() {
    if (!open || broken || !dropping || peerEnded || dropArmed) return;
    if (landedTo > landedFrom) lingerWanted = true;  // bytes after the request, never read
    landedFrom = landedTo = 0;
    dropArmed = true;
    socket.async_receive(asio::buffer(landing),
                         [this, g = generation](const std::error_code& ec, std::size_t got) {
                           if (g != generation) return;
                           dropArmed = false;
                           if (!ec && got > 0) {
                             // The client is still sending: its close must not cut it off.
                             lingerWanted = true;
                             ++dropReads;
                             ArmDropSoon();
                           } else if (ec == asio::error::eof) {
                             peerEnded = true;  // it has said all it will; its answer still goes whole
                           }
                           // Any other failure: a reset, which the next write finds.
                         });
  }

  /// Drops on, giving the loop's other handlers a turn after every few reads.
  void ArmDropSoon() {
    if (dropReads % kReadsPerTurn != 0) {
      ArmDrop();
      return;
    }
    asio::post(core.io, [this, g = generation] {
      if (g == generation) ArmDrop();
    });
  }

  LoopCore& core;
  tcp::socket socket;
  SendQueue queue;
  uint32_t generation = 0;  // bumped whenever pending waits must step aside
  bool open = false;
  bool broken = false;
  bool peerEnded = false;    // the client ended its side and all it sent has been read
  bool dropping = false;
  bool dropArmed = false;
  bool writeArmed = false;
  bool lingerWanted = false;  // the client sent bytes after its request
  unsigned dropReads = 0;     // reads dropped since the drop began
  // A read that waited lands here: the reactor reads it as the bytes come, so a wait costs no
  // re-arming of the socket's events and no read that finds nothing. Small, since every idle
  // kept connection holds one; a longer request's rest is read into the loop's scratch.
  static constexpr std::size_t kLanding = 128;
  std::array<char, kLanding> landing;
  std::size_t landedFrom = 0;  // landing[landedFrom, landedTo) waits for the next Read
  std::size_t landedTo = 0;
  bool drained = false;        // the last read took less than it could: nothing more waited
  std::coroutine_handle<> readWaiter;
  std::coroutine_handle<> pumpWaiter;
  std::coroutine_handle<> flushWaiter;
  uint64_t progress = 0;
  AcceptedConnection peer;  // the address only: its descriptor went to the socket
};

TcpTransport::TcpTransport(EventLoop& loop) : impl_(std::make_unique<Impl>(CoreOf(loop))) {
  // Every slot's connection may be in its lingering close at once; only a flood past that many
  // cuts the longest lingering one short.
  LingeringClose& lingering = impl_->core.lingering;
  lingering.SetBudget(lingering.Budget() + 1);
}

TcpTransport::~TcpTransport() {
  Abort();
  LingeringClose& lingering = impl_->core.lingering;
  lingering.SetBudget(lingering.Budget() - 1);
}

void TcpTransport::Attach(AcceptedConnection&& connection) {
  Impl& impl = *impl_;
  ++impl.generation;
  impl.open = impl.broken = impl.peerEnded = impl.dropping = impl.dropArmed = false;
  impl.writeArmed = impl.lingerWanted = false;
  impl.readWaiter = impl.pumpWaiter = impl.flushWaiter = {};
  impl.landedFrom = impl.landedTo = 0;
  impl.drained = false;
  impl.queue.Clear();
  impl.progress = 0;
  impl.open = AdoptAccepted(impl.socket, std::move(connection), impl.peer);
  impl.broken = !impl.open;
}

ReadResult TcpTransport::Read(std::string& into, std::size_t room) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken) return ReadResult::Failed;
  if (impl.landedTo > impl.landedFrom) {
    // What the wait read first; only a full landing says more may be waiting in the socket.
    const std::size_t take = std::min(room, impl.landedTo - impl.landedFrom);
    if (take == 0) return ReadResult::WouldWait;
    into.append(impl.landing.data() + impl.landedFrom, take);
    impl.landedFrom += take;
    if (impl.landedFrom == impl.landedTo) impl.landedFrom = impl.landedTo = 0;
    return ReadResult::Got;
  }
  if (impl.peerEnded) return ReadResult::Ended;
  if (std::exchange(impl.drained, false)) {
    // The last read took less than it could: the socket held nothing more then, and what comes
    // now is read by the wait, with no read that finds nothing first.
    return ReadResult::WouldWait;
  }
  for (;;) {
    const std::size_t size = std::min(room, impl.core.scratch.size());
    if (size == 0) return ReadResult::WouldWait;
    const ssize_t got = ::recv(impl.socket.native_handle(), impl.core.scratch.data(), size, 0);
    if (got > 0) {
      into.append(impl.core.scratch.data(), static_cast<std::size_t>(got));
      impl.drained = static_cast<std::size_t>(got) < size;
      return ReadResult::Got;
    }
    if (got == 0) {
      impl.peerEnded = true;
      return ReadResult::Ended;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::WouldWait;
    impl.Break();
    return ReadResult::Failed;
  }
}

void TcpTransport::WaitReadable(std::coroutine_handle<> waiter) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken) {
    impl.Post(waiter);
    return;
  }
  impl.readWaiter = waiter;
  impl.socket.async_receive(
      asio::buffer(impl.landing),
      [&impl, g = impl.generation](const std::error_code& ec, std::size_t got) {
        if (g != impl.generation) return;  // ended meanwhile: its waiter was resumed then
        if (!ec && got > 0) {
          impl.landedFrom = 0;
          impl.landedTo = got;
          impl.drained = got < Impl::kLanding;
        } else if (ec == asio::error::eof) {
          impl.peerEnded = true;
        } else if (ec) {
          impl.Break();  // resumes the waiter, which finds the connection broken
          return;
        }
        if (std::coroutine_handle<> resume = std::exchange(impl.readWaiter, {})) resume.resume();
      });
}

void TcpTransport::DropInput() {
  Impl& impl = *impl_;
  if (impl.dropping) return;
  // The reading starts once the answer has to wait for the client: one that leaves at once is
  // followed by the end, whose close reads what came meanwhile.
  impl.dropping = true;
  impl.dropReads = 0;
}

void TcpTransport::Send(std::string_view bytes) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken || bytes.empty()) return;
  if (!impl.queue.AdmitText(bytes)) impl.Break();
}

void TcpTransport::SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                            int64_t length) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken || !file || offset < 0 || length <= 0) return;
  if (!impl.queue.AdmitFile(std::move(file), offset, length)) impl.Break();
}

void TcpTransport::Pump(std::coroutine_handle<> waiter) {
  Impl& impl = *impl_;
  // Small text waits for more: pieces produced in a row leave together.
  if (impl.queue.Unsent() >= SendQueue::kCoalesceMax || impl.queue.HeadIsFile()) impl.WriteNow();
  impl.ArmDrop();  // an answer that goes in turns reads and drops what the client sends meanwhile
  if (impl.open && !impl.broken && impl.queue.HoldsProducer()) {
    impl.pumpWaiter = waiter;  // resumed once the client has taken enough
    return;
  }
  impl.Post(waiter);
}

bool TcpTransport::Flush(std::coroutine_handle<> waiter) {
  Impl& impl = *impl_;
  impl.WriteNow();
  if (!impl.open || impl.broken || impl.queue.Unsent() == 0) return false;
  impl.ArmDrop();  // the client takes its time: what it sends meanwhile is read and dropped
  impl.flushWaiter = waiter;
  return true;
}

std::size_t TcpTransport::Queued() const noexcept { return impl_->queue.Unsent(); }

bool TcpTransport::Broken() const noexcept { return !impl_->open || impl_->broken; }

uint64_t TcpTransport::Progress() const noexcept { return impl_->progress; }

void TcpTransport::End(bool expectMore) {
  Impl& impl = *impl_;
  if (!impl.open) return;
  // A client that has ended its side sends nothing more and has had all of it read; any other
  // may still be sending (a body, a second request), and closing on unread bytes would reset it
  // and could cost it the tail of its answer, so it gets the lingering close when it may.
  const bool peerDone = impl.peerEnded;
  const bool more = expectMore || impl.lingerWanted || impl.landedTo > impl.landedFrom;
  impl.Break();
  impl.open = false;
  if (peerDone) {
    std::error_code ignored;  // a close that fails still releases the descriptor
    impl.socket.close(ignored);
  } else {
    impl.core.lingering.Start(impl.socket, more);
  }
}

void TcpTransport::Abort() {
  Impl& impl = *impl_;
  ++impl.generation;
  impl.readWaiter = impl.pumpWaiter = impl.flushWaiter = {};
  impl.queue.Clear();
  impl.open = false;
  impl.broken = true;
  std::error_code ignored;  // on the stop path every close is final whatever it reports
  impl.socket.close(ignored);
}

std::string TcpTransport::PeerAddress() const {
  return AddressText(impl_->peer.Address(), impl_->peer.AddressLength());
}

}  // namespace tallowmere
