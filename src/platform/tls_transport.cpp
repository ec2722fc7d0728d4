// The TLS transport. Like the plain one, reads and writes are non-blocking system calls and the
// loop is asked to wait only after one said it would block. Plaintext waits in the send queue
// and is sealed into records only when the socket may take them, at most kSealBurst at a time,
// so a connection holds little ciphertext and none once its answer has left.

#include "platform/tls_transport.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/loop_core.h"
#include "platform/socket_adoption.h"
#include "platform/tls_engine.h"

namespace tallowmere {

namespace {

using asio::ip::tcp;

/// Reads one call takes at most before other connections get a turn.
constexpr int kReadsPerTurn = 16;
/// Writes a turn makes at most for one connection before other connections get a turn.
constexpr int kWritesPerTurn = 8;
/// The most plaintext one record carries.
constexpr std::size_t kRecordMax = 16 * 1024;

/// Why a handshake that never completed failed, for the log.
constexpr std::string_view kTimedOut = "no handshake within 10 seconds";
constexpr std::string_view kPlainHttp = "plain HTTP request";
constexpr std::string_view kClosedEarly = "closed before the handshake completed";

}  // namespace

struct TlsTransport::Impl {
  explicit Impl(LoopCore& core)
      : core(core), socket(core.io), queue(core.pieces), deadline(core.io) {}

  /// Resumes `waiter` on a turn of its own (never inside the call that decided to).
  void Post(std::coroutine_handle<> waiter) {
    if (waiter) asio::post(core.io, [waiter] { waiter.resume(); });
  }

  /// Plaintext not yet sealed and ciphertext not yet written.
  std::size_t Unsent() const noexcept {
    return queue.Unsent() + (engine ? engine->OutputPending() : 0);
  }
  bool HoldsProducer() const noexcept { return Unsent() > Transport::kHold; }

  /// Resumes the waiters whose condition now holds.
  void WakeWaiters() {
    if (pumpWaiter && (broken || !HoldsProducer())) Post(std::exchange(pumpWaiter, {}));
    if (flushWaiter && (broken || Unsent() == 0)) Post(std::exchange(flushWaiter, {}));
  }

  /// The connection broke: nothing more leaves, and whoever waits learns it.
  void Break() {
    broken = true;
    ++generation;  // pending waits step aside; their waiters are resumed here instead
    std::error_code ignored;  // the pending operations only need to stop
    socket.cancel(ignored);
    deadline.cancel();
    writeArmed = dropArmed = false;
    queue.Clear();
    if (engine) engine->OutputSent(engine->OutputPending());
    Post(std::exchange(readWaiter, {}));
    WakeWaiters();
  }

  /// Tells the log why the handshake failed, once per connection.
  void TellFailure(std::string_view reason) {
    if (failureTold) return;
    failureTold = true;
    if (failureLog) failureLog(reason);
  }

  /// Writes what the socket takes of `bytes` now, without waiting: an alert or an answer that
  /// ends the connection, which gets no second chance.
  void SendAtOnce(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote =
          ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;
      progress += static_cast<uint64_t>(wrote);
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }

  /// TLS can go no further: the alert the engine made leaves if it can, and the connection is
  /// broken. The client may still be sending, so its close lingers.
  void Fail(std::string_view reason) {
    if (!engine->HandshakeDone()) TellFailure(reason);
    SendAtOnce(engine->Output());
    lingerWanted = true;
    Break();
  }

  /// What a Receive came to, acted on: handshake output goes out, the deadline ends with the
  /// handshake, a failure fails. False when the connection can go no further.
  bool Handle(TlsStatus status) {
    TlsEngine& tls = *engine;
    if (status == TlsStatus::Failed) {
      Fail(tls.FailureReason());
      return false;
    }
    if (status == TlsStatus::Refused) {
      Break();  // reads never offer more than the engine's room; nothing else can come of it
      return false;
    }
    if (status == TlsStatus::PeerClosed) peerEnded = true;
    if (tls.HandshakeDone() && !handshakeNoted) {
      handshakeNoted = true;
      deadline.cancel();
    }
    if (tls.OutputPending() > TlsEngine::kMaxHeldOutput) {
      // Only a client that sends and never reads piles up the library's own answers.
      Break();
      return false;
    }
    if (tls.OutputPending() > 0) WriteNow();
    return !broken;
  }

  /// The first bytes of a connection, held until they tell whether they are plain HTTP. Gives
  /// the bytes to go on with (the held ones joined in front), or nothing: more are needed, or
  /// the connection was answered in plain text and failed.
  std::optional<std::string_view> Front(std::string_view bytes) {
    if (frontDecided) return bytes;
    front.append(bytes);
    switch (GuessPlainHttp(front)) {
      case PlainHttpGuess::Undecided:
        return std::nullopt;
      case PlainHttpGuess::Yes:
        TellFailure(kPlainHttp);
        SendAtOnce(kPlainHttpAnswer);
        lingerWanted = true;
        Break();
        return std::nullopt;
      case PlainHttpGuess::No:
        break;
    }
    frontDecided = true;
    return std::string_view(front);
  }

  /// Moves queued plaintext into records, a record's worth at a time: text joined, then a
  /// file's bytes read after it, so a head and the start of its file share one record. Stops at
  /// kSealBurst of ciphertext waiting. False when it broke the connection.
  bool Seal() {
    TlsEngine& tls = *engine;
    if (!tls.HandshakeDone() || tls.Closed() || tls.Failed()) return true;
    char* const buffer = core.scratch.data();
    const std::size_t recordMax = std::min(kRecordMax, core.scratch.size());
    while (queue.Unsent() > 0 && tls.OutputPending() < kSealBurst) {
      std::size_t filled = 0;
      while (filled < recordMax && queue.Unsent() > 0) {
        if (queue.HeadIsFile()) {
          const FileRun run = queue.HeadFileRun();
          const auto want = static_cast<int64_t>(std::min(run.length, recordMax - filled));
          if (run.file->ReadAt(run.offset, buffer + filled, want) != want) {
            // The file ends before the range does: it shrank. Nothing may stand in for those bytes.
            Break();
            return false;
          }
          filled += static_cast<std::size_t>(want);
          queue.Consume(static_cast<std::size_t>(want));
          continue;
        }
        const std::string_view text = queue.HeadText();
        if (filled == 0 && text.size() >= recordMax) {
          // A long text is sealed where it lies, several records in one call.
          const std::size_t n = std::min(text.size(), kSealBurst);
          if (!tls.Send(text.substr(0, n))) {
            Break();
            return false;
          }
          queue.Consume(n);
          break;
        }
        const std::size_t n = std::min(text.size(), recordMax - filled);
        std::memcpy(buffer + filled, text.data(), n);
        filled += n;
        queue.Consume(n);
      }
      if (filled > 0 && !tls.Send(std::string_view(buffer, filled))) {
        Break();
        return false;
      }
    }
    return true;
  }

  /// Writes what is sealed and seals more, a bounded number of writes; then waits for the
  /// socket when anything is left.
  void WriteNow() {
    if (!open || broken || writeArmed || !engine) return;
    TlsEngine& tls = *engine;
    for (int step = 0; step < kWritesPerTurn; ++step) {
      if (tls.OutputPending() == 0 && !Seal()) return;
      const std::string_view out = tls.Output();
      if (out.empty()) break;
      const ssize_t wrote = ::send(socket.native_handle(), out.data(), out.size(), MSG_NOSIGNAL);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Break();
        return;
      }
      tls.OutputSent(static_cast<std::size_t>(wrote));
      progress += static_cast<uint64_t>(wrote);
      if (static_cast<std::size_t>(wrote) < out.size()) break;  // the system's buffer is full
    }
    if (tls.OutputPending() > 0 || (tls.HandshakeDone() && queue.Unsent() > 0)) {
      ArmWrite();
    } else {
      tls.ReleaseIdleBuffers();  // the answer has left: an idle connection holds no buffer
    }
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

  /// Reads and drops what the client sends while an answer that ends the connection goes out.
  /// The records still go through the engine: its close_notify ends the input, and a broken
  /// record ends the connection, since the library then writes nothing more.
  void DropSome() {
    if (!open || broken || !dropping || peerEnded) return;
    TlsEngine& tls = *engine;
    for (int reads = 0; reads < kReadsPerTurn; ++reads) {
      tls.DiscardPlain();
      const std::size_t size = std::min(core.scratch.size(), tls.InputRoom());
      if (size == 0) {
        Break();  // held input no record can be made of
        return;
      }
      const ssize_t got = ::recv(socket.native_handle(), core.scratch.data(), size, MSG_DONTWAIT);
      if (got > 0) {
        lingerWanted = true;  // the client is still sending: its close must not cut it off
        const TlsStatus status =
            tls.Receive(std::string_view(core.scratch.data(), static_cast<std::size_t>(got)));
        tls.DiscardPlain();
        if (status == TlsStatus::Failed || status == TlsStatus::Refused ||
            tls.OutputPending() > TlsEngine::kMaxHeldOutput) {
          Break();
          return;
        }
        if (tls.OutputPending() > 0) WriteNow();  // the library's own answer to a record
        if (broken) return;
        if (status == TlsStatus::PeerClosed) {
          peerEnded = true;  // it has said all it will; its answer still goes out whole
          return;
        }
        continue;
      }
      if (got == 0) {
        peerEnded = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        ArmDrop();
        return;
      }
      return;  // a reset: the next write finds it
    }
    asio::post(core.io, [this, g = generation] {
      if (g == generation) DropSome();
    });
  }

  void ArmDrop() {
    if (dropArmed) return;
    dropArmed = true;
    socket.async_wait(tcp::socket::wait_read, [this, g = generation](const std::error_code& ec) {
      if (g != generation) return;
      dropArmed = false;
      if (!ec) DropSome();
    });
  }

  /// Starts the handshake's deadline for the connection just attached.
  void ArmDeadline() {
    deadline.expires_after(kHandshakeTime);
    deadline.async_wait([this, g = generation](const std::error_code& ec) {
      if (ec || g != generation || !engine || engine->HandshakeDone()) return;
      TellFailure(kTimedOut);
      lingerWanted = true;
      Break();
    });
  }

  LoopCore& core;
  tcp::socket socket;
  SendQueue queue;  // plaintext, sealed as the socket takes it
  asio::steady_timer deadline;
  std::optional<TlsEngine> engine;  // the connection's; none between connections
  FailureLog failureLog;
  std::string front;  // the first bytes, while they may still be plain HTTP
  uint32_t generation = 0;  // bumped whenever pending waits must step aside
  bool open = false;
  bool broken = false;
  bool peerEnded = false;  // the client ended its side (close_notify or the stream's end)
  bool dropping = false;
  bool dropArmed = false;
  bool writeArmed = false;
  bool lingerWanted = false;  // the client sent bytes after its request
  bool frontDecided = false;
  bool received = false;  // a byte came from the client
  bool handshakeNoted = false;
  bool failureTold = false;
  std::coroutine_handle<> readWaiter;
  std::coroutine_handle<> pumpWaiter;
  std::coroutine_handle<> flushWaiter;
  uint64_t progress = 0;
  AcceptedConnection peer;  // the address only: its descriptor went to the socket
};

TlsTransport::TlsTransport(EventLoop& loop) : impl_(std::make_unique<Impl>(CoreOf(loop))) {
  // Like a plain transport, its connection may be in its lingering close while every other is.
  LingeringClose& lingering = impl_->core.lingering;
  lingering.SetBudget(lingering.Budget() + 1);
}

TlsTransport::~TlsTransport() {
  Abort();
  LingeringClose& lingering = impl_->core.lingering;
  lingering.SetBudget(lingering.Budget() - 1);
}

void TlsTransport::SetFailureLog(FailureLog log) { impl_->failureLog = std::move(log); }

void TlsTransport::Attach(AcceptedConnection&& connection,
                          std::shared_ptr<const CertificateSet> certificates) {
  Impl& impl = *impl_;
  ++impl.generation;
  impl.open = impl.broken = impl.peerEnded = impl.dropping = impl.dropArmed = false;
  impl.writeArmed = impl.lingerWanted = impl.frontDecided = impl.received = false;
  impl.handshakeNoted = impl.failureTold = false;
  impl.readWaiter = impl.pumpWaiter = impl.flushWaiter = {};
  impl.queue.Clear();
  impl.progress = 0;
  std::string().swap(impl.front);
  impl.engine.reset();
  impl.engine.emplace(std::move(certificates));
  impl.open = AdoptAccepted(impl.socket, std::move(connection), impl.peer);
  impl.broken = !impl.open;
  if (!impl.open) return;
  if (impl.engine->Failed()) {
    impl.TellFailure(impl.engine->FailureReason());  // no certificates, or no memory for them
    impl.Break();
    return;
  }
  impl.ArmDeadline();
}

bool TlsTransport::HandshakeDone() const noexcept {
  return impl_->engine && impl_->engine->HandshakeDone();
}

ReadResult TlsTransport::Read(std::string& into, std::size_t room) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken) return ReadResult::Failed;
  TlsEngine& tls = *impl.engine;
  for (int reads = 0;;) {
    if (tls.PlainPending() > 0) {
      if (room == 0) return ReadResult::WouldWait;
      tls.TakePlain(into, room);
      // Records held while the plaintext was at its bound go on now; a failure among them shows
      // at the next read.
      if (tls.PlainPending() == 0 && tls.HeldInput() > 0 && !impl.peerEnded) {
        impl.Handle(tls.Receive({}));
      }
      return ReadResult::Got;
    }
    if (impl.peerEnded) return ReadResult::Ended;
    if (room == 0 || reads++ == kReadsPerTurn) return ReadResult::WouldWait;
    const std::size_t size = std::min(impl.core.scratch.size(), tls.InputRoom());
    if (size == 0) {
      impl.Break();  // held input no record can be made of
      return ReadResult::Failed;
    }
    const ssize_t got = ::recv(impl.socket.native_handle(), impl.core.scratch.data(), size, 0);
    if (got > 0) {
      impl.received = true;
      const std::optional<std::string_view> bytes =
          impl.Front(std::string_view(impl.core.scratch.data(), static_cast<std::size_t>(got)));
      if (impl.broken) return ReadResult::Failed;
      if (!bytes) continue;
      const TlsStatus status = tls.Receive(*bytes);
      std::string().swap(impl.front);  // held only until the engine had them
      if (!impl.Handle(status)) return ReadResult::Failed;
      continue;
    }
    if (got == 0) {
      impl.peerEnded = true;
      if (!tls.HandshakeDone() && impl.received) impl.TellFailure(kClosedEarly);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::WouldWait;
    impl.Break();
    return ReadResult::Failed;
  }
}

void TlsTransport::WaitReadable(std::coroutine_handle<> waiter) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken || impl.peerEnded || impl.engine->PlainPending() > 0) {
    impl.Post(waiter);
    return;
  }
  impl.readWaiter = waiter;
  impl.socket.async_wait(tcp::socket::wait_read, [&impl, g = impl.generation](const std::error_code&) {
    if (g != impl.generation) return;  // ended meanwhile: its waiter was resumed then
    // Whatever the wait reports, the next read tells what there is.
    if (std::coroutine_handle<> resume = std::exchange(impl.readWaiter, {})) resume.resume();
  });
}

void TlsTransport::DropInput() {
  Impl& impl = *impl_;
  if (impl.dropping) return;
  impl.dropping = true;
  impl.DropSome();
}

void TlsTransport::Send(std::string_view bytes) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken || bytes.empty()) return;
  if (!impl.queue.AdmitText(bytes)) impl.Break();
}

void TlsTransport::SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                            int64_t length) {
  Impl& impl = *impl_;
  if (!impl.open || impl.broken || !file || offset < 0 || length <= 0) return;
  if (!impl.queue.AdmitFile(std::move(file), offset, length)) impl.Break();
}

void TlsTransport::Pump(std::coroutine_handle<> waiter) {
  Impl& impl = *impl_;
  // Small text waits for more: pieces produced in a row leave together.
  if (impl.queue.Unsent() >= SendQueue::kCoalesceMax || impl.queue.HeadIsFile()) impl.WriteNow();
  if (impl.open && !impl.broken && impl.HoldsProducer()) {
    impl.pumpWaiter = waiter;  // resumed once the client has taken enough
    return;
  }
  impl.Post(waiter);
}

bool TlsTransport::Flush(std::coroutine_handle<> waiter) {
  Impl& impl = *impl_;
  impl.WriteNow();
  if (!impl.open || impl.broken || impl.Unsent() == 0) return false;
  impl.flushWaiter = waiter;
  return true;
}

std::size_t TlsTransport::Queued() const noexcept { return impl_->Unsent(); }

bool TlsTransport::Broken() const noexcept { return !impl_->open || impl_->broken; }

uint64_t TlsTransport::Progress() const noexcept { return impl_->progress; }

void TlsTransport::End(bool expectMore) {
  Impl& impl = *impl_;
  if (!impl.open) return;
  // An answer that left whole is followed by close_notify, so the client can tell the end from
  // a cut; it goes now if the socket takes it. An answer cut short gets none.
  TlsEngine& tls = *impl.engine;
  if (!impl.broken && tls.HandshakeDone() && impl.Unsent() == 0) {
    tls.Close();
    impl.SendAtOnce(tls.Output());
  }
  // As on the plain transport: closing on unread bytes would reset the connection and could cost
  // the client the tail of its answer, so a client that may still be sending gets the lingering
  // close.
  const bool peerDone = impl.peerEnded;
  const bool more = expectMore || impl.lingerWanted;
  impl.Break();
  impl.open = false;
  impl.engine.reset();  // the connection's TLS state goes now, not with the next connection
  if (peerDone) {
    std::error_code ignored;  // a close that fails still releases the descriptor
    impl.socket.close(ignored);
  } else {
    impl.core.lingering.Start(impl.socket, more);
  }
}

void TlsTransport::Abort() {
  Impl& impl = *impl_;
  ++impl.generation;
  impl.readWaiter = impl.pumpWaiter = impl.flushWaiter = {};
  impl.queue.Clear();
  impl.open = false;
  impl.broken = true;
  impl.deadline.cancel();
  impl.engine.reset();
  std::error_code ignored;  // on the stop path every close is final whatever it reports
  impl.socket.close(ignored);
}

std::string TlsTransport::PeerAddress() const {
  return AddressText(impl_->peer.Address(), impl_->peer.AddressLength());
}

}  // namespace tallowmere
