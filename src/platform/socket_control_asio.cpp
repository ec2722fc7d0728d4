#include "platform/socket_control_asio.h"

#include "platform/accepted_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <span>
#include <utility>

namespace tallowmere {

namespace {

using asio::ip::tcp;

/// Bytes one read of a lingering socket may take (they are thrown away).
constexpr std::size_t kDiscardChunk = 16 * 1024;
/// How long a closed connection may go on delivering what the client still sends.
constexpr std::chrono::seconds kLingerTime{2};
/// How long accepting rests after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kBackoffTime{100};
/// Piece buffers kept for reuse, and the largest one worth keeping, so idle memory stays bounded.
constexpr std::size_t kFreePiecesMax = 2048;
constexpr std::size_t kPieceKeepMax = 4 * 1024;

int32_t Clamp32(std::size_t value) {
  return static_cast<int32_t>(
      std::min<std::size_t>(value, static_cast<std::size_t>(std::numeric_limits<int32_t>::max())));
}

SocketError ToSocketError(const std::error_code& ec) {
  return SocketError{static_cast<int16_t>(ec.value()), ec.message()};
}

bool IsSystemError(const std::error_code& ec, int value) {
  return ec.category() == asio::system_category() && ec.value() == value;
}

/// Failures that go away once other connections close; accepting must rest, not spin.
bool OutOfResources(const std::error_code& ec) {
  return IsSystemError(ec, EMFILE) || IsSystemError(ec, ENFILE) || IsSystemError(ec, ENOBUFS) ||
         IsSystemError(ec, ENOMEM);
}

}  // namespace

/// One queued piece: bytes of its own, or a range of a file that is sent from the file itself.
struct SocketControlAsio::Piece {
  std::string text;
  std::shared_ptr<const ReadOnlyFile> file;  // set: the piece is `length` bytes from `offset`
  int64_t offset = 0;
  std::size_t length = 0;

  std::size_t Size() const { return file ? length : text.size(); }
};

/// One slot socket with everything it keeps between handlers.
struct SocketControlAsio::Slot {
  explicit Slot(asio::io_context& io) : socket(io) {}

  tcp::socket socket;
  int state = sckClosed;
  uint32_t generation = 0;  // bumped by every Accept and Close; stale completions compare it
  asio::ip::address remote;  // the peer; written as text only when someone asks
  bool hasRemote = false;

  std::string inbox;                     // bytes GetData has not taken
  bool readPaused = false;               // the inbox is full; GetData restarts reading
  // What the connection has sent so far, as far as closing needs it: its first three bytes, its
  // last four, and whether the last read may have left more behind in the system.
  char firstBytes[3] = {0, 0, 0};
  std::size_t received = 0;
  uint32_t lastFour = 0;
  bool lastReadFull = false;

  int pumping = 0;             // pump resumes of this connection posted and not yet run
  bool flushDeferred = false;  // a flush waits for the paused handler to finish its pieces
  bool readDeferred = false;   // reading waits until the answer outlasts its first write
  bool completeDeferred = false;  // the queue emptied while its producer still had a turn due
  bool corked = false;            // TCP_CORK is on: a file answer is being sent

  std::vector<std::unique_ptr<Piece>> queue;  // pieces from `head` on are unsent
  std::size_t head = 0;
  std::size_t headOffset = 0;     // bytes of queue[head] already written
  std::size_t unsent = 0;
  std::size_t sentThisCycle = 0;  // since the queue was last empty
  bool writeActive = false;       // a write is in flight or about to start again
  bool flushPosted = false;
  std::array<asio::const_buffer, kGatherMax> gather;  // the in-flight write's buffers

  std::vector<std::coroutine_handle<>> parked;  // handlers waiting in the pump for the queue

  // Last, and never written before a read uses it, so a slot that never connects costs no pages.
  std::array<char, kReadChunk> readBuffer;

  /// Whether the bytes received form one finished GET head: a client that sent that much and no
  /// more is waiting for its answer, so a read before the answer's second write finds nothing.
  bool SentOneRequest() const {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return received >= 4 && !lastReadFull && lastFour == 0x0d0a0d0au && upper(firstBytes[0]) == 'G' &&
           upper(firstBytes[1]) == 'E' && upper(firstBytes[2]) == 'T';
  }
};

/// A closed connection that still delivers its last bytes and FIN before the descriptor goes.
struct SocketControlAsio::Lingerer {
  explicit Lingerer(asio::io_context& io) : socket(io) {}

  tcp::socket socket;
  std::chrono::steady_clock::time_point deadline;  // the sweep closes it then at the latest
};

SocketControlAsio::SocketControlAsio(asio::io_context& io, SocketEvents& events)
    : io_(io),
      events_(events),
      acceptor_(io),
      backoff_(io),
      pending_(io),
      lingerSweep_(io),
      discard_(std::make_unique_for_overwrite<char[]>(kDiscardChunk)) {}

SocketControlAsio::~SocketControlAsio() { CloseAll(); }

SocketControlAsio::Slot* SocketControlAsio::Find(int16_t Index) const {
  if (Index < 1 || Index > kMaxSlot) return nullptr;
  return slots_[static_cast<std::size_t>(Index)].get();
}

// ---------------------------------------------------------------------------------------------
// Listener

bool SocketControlAsio::ListenerBind(int32_t port, std::string_view address,
                                     std::string& reason) {
  ListenerClose();
  if (port < 0 || port > 65535) {
    reason = "port out of range";
    return false;
  }
  if (address.empty()) {
    address_ = asio::ip::address_v4::any();
  } else {
    std::error_code ec;
    address_ = asio::ip::make_address(std::string(address), ec);
    if (ec) {
      address_ = asio::ip::address_v4::any();
      reason = std::string(address) + " is not an IP address";
      return false;
    }
  }
  port_ = static_cast<uint16_t>(port);
  hasPort_ = true;
  return OpenAndBind(port_, reason);
}

bool SocketControlAsio::OpenAndBind(uint16_t port, std::string& reason) {
  std::error_code ec;
  const tcp::endpoint endpoint(address_, port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.non_blocking(true, ec);
  if (!ec) {
    // Accepted connections inherit it: an answer's last short segment never waits for an ACK.
    std::error_code ignored;  // without it connections still work, only an answer may lag
    acceptor_.set_option(tcp::no_delay(true), ignored);
  }
  if (!ec) {
    const tcp::endpoint bound = acceptor_.local_endpoint(ec);
    if (!ec) port_ = bound.port();  // so a listen after a close reuses a port the system chose
  }
  if (ec) {
    reason = ec.message();
    std::error_code ignored;  // the acceptor is being given up; nothing to report twice
    acceptor_.close(ignored);
    return false;
  }
  return true;
}

bool SocketControlAsio::ListenerListen(std::string& reason) {
  if (listening_) return true;
  if (!acceptor_.is_open()) {
    if (!hasPort_) {
      reason = "the listener has not been bound";
      return false;
    }
    if (!OpenAndBind(port_, reason)) return false;
  }
  std::error_code ec;
  const int systemMost = asio::socket_base::max_listen_connections;  // a copy: std::max binds refs
  acceptor_.listen(std::max(511, systemMost), ec);
  if (ec) {
    reason = ec.message();
    std::error_code ignored;  // the listen failure is the one reported
    acceptor_.close(ignored);
    return false;
  }
  listening_ = true;
  WaitForConnections();
  return true;
}

bool SocketControlAsio::ListenerListening(int32_t port) const {
  return listening_ && hasPort_ && port == port_;
}

void SocketControlAsio::ListenerClose() {
  ++listenerGeneration_;
  listening_ = false;
  waitArmed_ = false;
  backoff_.cancel();
  std::error_code ignored;  // closing an already closed descriptor is the harmless case here
  acceptor_.close(ignored);
  if (hasPending_) {
    pending_.close(ignored);
    hasPending_ = false;
  }
}

void SocketControlAsio::WaitForConnections() {
  if (!listening_ || waitArmed_ || hasPending_) return;
  waitArmed_ = true;
  acceptor_.async_wait(tcp::acceptor::wait_read,
                       [this, generation = listenerGeneration_](const std::error_code& ec) {
                         if (generation != listenerGeneration_) return;
                         waitArmed_ = false;
                         if (ec) {
                           if (ec != asio::error::operation_aborted) PostListenerError(ec);
                           return;
                         }
                         AcceptBatch();
                       });
}

void SocketControlAsio::AcceptBatch() {
  const uint32_t generation = listenerGeneration_;
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    if (generation != listenerGeneration_ || !listening_ || hasPending_) return;
    std::error_code ec;
    AcceptNonBlocking(acceptor_, pending_, pendingPeer_, ec);
    if (ec) {
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        WaitForConnections();
      } else if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) {
        continue;
      } else if (OutOfResources(ec)) {
        backoff_.expires_after(kBackoffTime);
        backoff_.async_wait([this, generation](const std::error_code& waited) {
          if (!waited && generation == listenerGeneration_) AcceptBatch();
        });
      } else {
        PostListenerError(ec);
      }
      return;
    }
    hasPending_ = true;
    pendingID_ = lastRequestID_ = lastRequestID_ == std::numeric_limits<int32_t>::max()
                                      ? 1
                                      : lastRequestID_ + 1;
    OfferPending();
  }
  // A full batch: let the handlers already waiting run before accepting more.
  asio::post(io_, [this, generation] {
    if (generation == listenerGeneration_) AcceptBatch();
  });
}

void SocketControlAsio::OfferPending() { events_.sckListener_ConnectionRequest(pendingID_); }

void SocketControlAsio::RetryPendingSoon() {
  if (!hasPending_ || retryPosted_) return;
  retryPosted_ = true;
  asio::post(io_, [this] {
    retryPosted_ = false;
    if (!hasPending_ || !listening_) return;
    const uint32_t generation = listenerGeneration_;
    OfferPending();
    if (generation == listenerGeneration_ && !hasPending_) AcceptBatch();
  });
}

void SocketControlAsio::PostListenerError(const std::error_code& ec) {
  if (listenerErrorPosted_) return;
  listenerErrorPosted_ = true;
  asio::post(io_, [this, generation = listenerGeneration_, error = ToSocketError(ec)] {
    listenerErrorPosted_ = false;
    if (generation == listenerGeneration_) events_.sckListener_Error(error);
  });
}

// ---------------------------------------------------------------------------------------------
// Slots

bool SocketControlAsio::Create(int16_t Index) {
  if (Index < 1 || Index > kMaxSlot) return false;
  auto& slot = slots_[static_cast<std::size_t>(Index)];
  if (slot) return false;
  slot = std::make_unique<Slot>(io_);
  return true;
}

bool SocketControlAsio::Exists(int16_t Index) const { return Find(Index) != nullptr; }

int SocketControlAsio::State(int16_t Index) const {
  const Slot* slot = Find(Index);
  return slot ? slot->state : sckClosed;
}

std::string SocketControlAsio::RemoteHostIP(int16_t Index) const {
  const Slot* slot = Find(Index);
  return slot && slot->hasRemote ? slot->remote.to_string() : std::string();
}

std::size_t SocketControlAsio::Queued(int16_t Index) const {
  const Slot* slot = Find(Index);
  return slot ? slot->unsent : 0;
}

void SocketControlAsio::Accept(int16_t Index, int32_t requestID) {
  Slot* slot = Find(Index);
  if (!slot || slot->state != sckClosed || !hasPending_ || requestID != pendingID_) return;
  slot->socket = std::move(pending_);
  hasPending_ = false;
  ++slot->generation;
  slot->state = sckConnected;
  slot->remote = pendingPeer_.address();
  slot->hasRemote = true;
  slot->received = 0;
  slot->lastFour = 0;
  slot->lastReadFull = false;
  slot->pumping = 0;
  slot->flushDeferred = false;
  slot->readDeferred = false;
  slot->completeDeferred = false;
  slot->corked = false;
  StartRead(Index, *slot);
}

void SocketControlAsio::StartRead(int16_t Index, Slot& slot) {
  slot.socket.async_read_some(
      asio::buffer(slot.readBuffer.data(), kReadChunk),
      [this, Index, generation = slot.generation](const std::error_code& ec, std::size_t n) {
        OnRead(Index, generation, ec, n);
      });
}

void SocketControlAsio::OnRead(int16_t Index, uint32_t generation, const std::error_code& ec,
                               std::size_t n) {
  Slot* slot = Find(Index);
  if (!slot || slot->generation != generation || slot->state != sckConnected) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::eof) {
      slot->state = sckClosing;
      ResumeParked(*slot);
      events_.www_Close(Index);
    } else {
      Fail(Index, *slot, ec);
    }
    return;
  }
  const char* bytes = slot->readBuffer.data();
  for (std::size_t i = 0; i < n && slot->received + i < 3; ++i) slot->firstBytes[slot->received + i] = bytes[i];
  for (std::size_t i = n > 4 ? n - 4 : 0; i < n; ++i)
    slot->lastFour = (slot->lastFour << 8) | static_cast<unsigned char>(bytes[i]);
  slot->received += n;
  slot->lastReadFull = n == kReadChunk;
  slot->inbox.append(bytes, n);
  {
    DispatchScope dispatch(*this);
    events_.www_DataArrival(Index, Clamp32(slot->inbox.size()));
  }
  if (slot->generation != generation || slot->state != sckConnected) return;
  if (slot->inbox.size() > kInboxPause) {
    slot->readPaused = true;
    return;
  }
  // A finished request being answered: the client sends nothing until it has the answer, so the
  // next read would only find the buffer empty. It starts once the answer needs a second write;
  // an answer that leaves at once is closed before it, which spares a read.
  if (slot->SentOneRequest() && (slot->unsent > 0 || slot->flushPosted || slot->pumping > 0)) {
    slot->readDeferred = true;
    return;
  }
  StartRead(Index, *slot);
}

void SocketControlAsio::GetData(int16_t Index, std::string& Data) {
  Data.clear();
  Slot* slot = Find(Index);
  if (!slot) return;
  Data.swap(slot->inbox);  // the caller's old buffer becomes the next inbox
  if (slot->readPaused && slot->state == sckConnected) {
    slot->readPaused = false;
    StartRead(Index, *slot);
  }
}

SocketControlAsio::Piece* SocketControlAsio::OpenTail(Slot& slot, std::size_t extra) {
  // While a write is in flight its buffers point into the queued texts, which must not move.
  if (slot.writeActive || slot.queue.empty() || extra == 0) return nullptr;
  Piece& tail = *slot.queue.back();
  if (tail.file || tail.text.size() + extra > kPieceKeepMax) return nullptr;
  if (tail.text.capacity() < tail.text.size() + extra) tail.text.reserve(kPieceKeepMax);
  return &tail;
}

void SocketControlAsio::SendData(int16_t Index, std::string_view Data) {
  Slot* slot = Find(Index);
  if (!slot || slot->state != sckConnected) return;
  // A head sent line by line becomes one piece: one buffer to gather, one piece to recycle.
  if (Piece* tail = OpenTail(*slot, Data.size())) {
    tail->text.append(Data);
    slot->unsent += Data.size();
    QueuePiece(Index, *slot, nullptr);
    return;
  }
  std::unique_ptr<Piece> piece;
  if (!Data.empty()) {
    piece = TakePiece();
    piece->text.assign(Data);
  }
  QueuePiece(Index, *slot, std::move(piece));
}

void SocketControlAsio::SendFile(int16_t Index, std::shared_ptr<const ReadOnlyFile> file,
                                 int64_t offset, int64_t length) {
  Slot* slot = Find(Index);
  if (!slot || slot->state != sckConnected || !file || offset < 0 || length < 0) return;
  if (length == 0) {
    QueuePiece(Index, *slot, nullptr);
    return;
  }
  // A small range is read now and joins the text before it in one write (a small file's head
  // and body leave together); a short read leaves it to the file range, which ends the
  // connection where the bytes run out.
  const std::size_t size = static_cast<std::size_t>(length);
  if (size <= kPieceKeepMax) {
    if (Piece* tail = OpenTail(*slot, size)) {
      const std::size_t before = tail->text.size();
      tail->text.resize(before + size);
      const bool whole = file->ReadAt(offset, tail->text.data() + before, length) == length;
      if (whole) {
        slot->unsent += size;
        QueuePiece(Index, *slot, nullptr);
        return;
      }
      tail->text.resize(before);
    } else {
      std::unique_ptr<Piece> piece = TakePiece();
      piece->text.resize(size);
      if (file->ReadAt(offset, piece->text.data(), length) == length) {
        QueuePiece(Index, *slot, std::move(piece));
        return;
      }
      RecyclePiece(std::move(piece));
    }
  }
  if (!slot->corked) {
    // The head and the file's bytes then leave in full segments instead of a short one at every
    // piece's edge; the final shutdown or close sends the last partial one at once.
    const int on = 1;
    // Without it the bytes still arrive, only in more segments.
    (void)::setsockopt(slot->socket.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    slot->corked = true;
  }
  std::unique_ptr<Piece> piece = TakePiece();
  piece->file = std::move(file);
  piece->offset = offset;
  piece->length = size;
  QueuePiece(Index, *slot, std::move(piece));
}

void SocketControlAsio::QueuePiece(int16_t Index, Slot& slot, std::unique_ptr<Piece> piece) {
  if (piece) {
    slot.unsent += piece->Size();
    slot.queue.push_back(std::move(piece));
  }
  // An empty piece still earns a completion, so an answer of no bytes can close on it.
  if (!slot.writeActive && !slot.flushPosted) {
    slot.flushPosted = true;
    if (dispatching_ > 0) {
      flushAfter_.emplace_back(Index, slot.generation);
    } else {
      asio::post(io_, [this, Index, generation = slot.generation] { Flush(Index, generation); });
    }
  }
}

void SocketControlAsio::Flush(int16_t Index, uint32_t generation) {
  Slot* slot = Find(Index);
  if (!slot || slot->generation != generation) return;
  slot->flushPosted = false;
  if (slot->writeActive) return;
  if (slot->state != sckConnected && slot->state != sckClosing) return;
  // The handler that queued this is paused in the pump and will add more: its pieces join this
  // write when it finishes or the queue grows large, which spares a write and a loop turn each.
  if (slot->pumping > 0 && slot->unsent > 0 && slot->unsent < kCoalesceMax) {
    slot->flushDeferred = true;
    return;
  }
  FlushNow(Index, *slot);
}

void SocketControlAsio::FlushNow(int16_t Index, Slot& slot) {
  slot.flushDeferred = false;
  if (slot.unsent == 0) {
    events_.www_SendComplete(Index);
    return;
  }
  slot.writeActive = true;
  if (!WriteAtOnce(Index, slot)) StartWrite(Index, slot);
}

std::size_t SocketControlAsio::GatherText(Slot& slot) {
  std::size_t count = 0;
  for (std::size_t i = slot.head; i < slot.queue.size() && count < kGatherMax; ++i, ++count) {
    const Piece& piece = *slot.queue[i];
    if (piece.file) break;  // a file range goes by itself, straight from the file
    const std::size_t offset = i == slot.head ? slot.headOffset : 0;
    slot.gather[count] = asio::buffer(piece.text.data() + offset, piece.text.size() - offset);
  }
  return count;
}

std::size_t SocketControlAsio::WriteFileRun(Slot& slot, std::error_code& ec, std::size_t* attempted) {
  // Ranges that continue each other in the same file leave in one call.
  const Piece& first = *slot.queue[slot.head];
  off_t offset = static_cast<off_t>(first.offset + static_cast<int64_t>(slot.headOffset));
  std::size_t run = first.length - slot.headOffset;
  int64_t next = first.offset + static_cast<int64_t>(first.length);
  for (std::size_t i = slot.head + 1; i < slot.queue.size(); ++i) {
    const Piece& piece = *slot.queue[i];
    if (piece.file != first.file || piece.offset != next) break;
    run += piece.length;
    next += static_cast<int64_t>(piece.length);
  }
  if (attempted) *attempted = run;
  for (;;) {
    const ssize_t sent = ::sendfile(slot.socket.native_handle(), first.file->Descriptor(), &offset, run);
    if (sent > 0) return static_cast<std::size_t>(sent);
    if (sent == 0) {
      // The file ends before the range does: it shrank. Nothing may stand in for those bytes.
      ec = std::make_error_code(std::errc::io_error);
      return 0;
    }
    if (errno == EINTR) continue;
    ec = std::error_code(errno, asio::system_category());
    if (errno == EAGAIN) ec = asio::error::would_block;
    return 0;
  }
}

bool SocketControlAsio::WriteAtOnce(int16_t Index, Slot& slot) {
  // Usually the whole queue fits the system's buffer: written here, it completes in this turn
  // instead of the next. Only a full buffer falls back to the write that waits. Text and file
  // ranges take one call each, so a step that went out whole goes straight on to the next.
  std::error_code ec;
  std::size_t n = 0;
  for (int step = 0;; ++step) {
    std::size_t attempted = 0;
    std::size_t wrote = 0;
    if (slot.queue[slot.head]->file) {
      wrote = WriteFileRun(slot, ec, &attempted);
    } else {
      const std::size_t count = GatherText(slot);
      for (std::size_t i = 0; i < count; ++i) attempted += slot.gather[i].size();
      wrote = slot.socket.write_some(std::span<const asio::const_buffer>(slot.gather.data(), count), ec);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (n == 0) return false;
      ec.clear();
      break;
    }
    if (ec) break;
    Consume(slot, wrote);
    n += wrote;
    if (slot.unsent == 0 || wrote < attempted || step >= 3) break;
  }
  const uint32_t generation = slot.generation;
  if (ec) {
    Fail(Index, slot, ec);
    return true;
  }
  if (slot.unsent == 0) {
    slot.writeActive = false;
    slot.sentThisCycle = 0;
    // The producer decides after its next turn whether the answer is over (and asks to close on
    // completion); a completion reported before that turn would find it undecided and be lost.
    if (slot.pumping > 0) {
      slot.completeDeferred = true;
      return true;
    }
    events_.www_SendComplete(Index);
    return true;
  }
  events_.www_SendProgress(Index, Clamp32(slot.sentThisCycle), Clamp32(slot.unsent));
  if (slot.generation != generation || !slot.writeActive || slot.unsent == 0) return true;
  if (slot.state != sckConnected && slot.state != sckClosing) return true;
  StartWrite(Index, slot);
  return true;
}

void SocketControlAsio::StartWrite(int16_t Index, Slot& slot) {
  if (slot.readDeferred && slot.state == sckConnected) {
    slot.readDeferred = false;
    StartRead(Index, slot);
  }
  if (slot.queue[slot.head]->file) {
    // Wait until the socket takes more, then send the file run from the file itself.
    slot.socket.async_wait(
        tcp::socket::wait_write,
        [this, Index, generation = slot.generation](const std::error_code& waited) {
          Slot* current = Find(Index);
          if (!current || current->generation != generation) return;
          if (waited) {
            OnWritten(Index, generation, waited, 0);
            return;
          }
          if (current->queue.empty()) return;
          std::error_code ec;
          const std::size_t n = WriteFileRun(*current, ec);
          if (ec == asio::error::would_block) {
            StartWrite(Index, *current);
            return;
          }
          OnWritten(Index, generation, ec, n);
        });
    return;
  }
  // The pieces are heap objects owned through unique_ptr, so their bytes stay put while more
  // pieces are queued behind the write in flight.
  const std::size_t count = GatherText(slot);
  slot.socket.async_write_some(
      std::span<const asio::const_buffer>(slot.gather.data(), count),
      [this, Index, generation = slot.generation](const std::error_code& ec, std::size_t n) {
        OnWritten(Index, generation, ec, n);
      });
}

void SocketControlAsio::OnWritten(int16_t Index, uint32_t generation, const std::error_code& ec,
                                  std::size_t n) {
  Slot* slot = Find(Index);
  if (!slot || slot->generation != generation) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (slot->state == sckConnected || slot->state == sckClosing) Fail(Index, *slot, ec);
    return;
  }
  Consume(*slot, n);
  if (slot->unsent == 0) {
    slot->writeActive = false;
    slot->sentThisCycle = 0;
    events_.www_SendComplete(Index);
    return;
  }
  // What is left is small and its producer is still at work: let it gather more first.
  const bool gather = slot->pumping > 0 && slot->unsent < kCoalesceMax;
  if (gather) {
    slot->writeActive = false;
    slot->flushDeferred = true;
  }
  events_.www_SendProgress(Index, Clamp32(slot->sentThisCycle), Clamp32(slot->unsent));
  if (gather || slot->generation != generation || !slot->writeActive || slot->unsent == 0) return;
  if (slot->state != sckConnected && slot->state != sckClosing) return;
  StartWrite(Index, *slot);
}

void SocketControlAsio::Consume(Slot& slot, std::size_t n) {
  std::size_t left = n;
  while (left > 0 && slot.head < slot.queue.size()) {
    std::unique_ptr<Piece>& piece = slot.queue[slot.head];
    const std::size_t available = piece->Size() - slot.headOffset;
    if (left < available) {
      slot.headOffset += left;
      left = 0;
    } else {
      left -= available;
      RecyclePiece(std::move(piece));
      ++slot.head;
      slot.headOffset = 0;
    }
  }
  if (slot.head == slot.queue.size()) {
    slot.queue.clear();
    slot.head = 0;
  } else if (slot.head >= kGatherMax && slot.head * 2 >= slot.queue.size()) {
    // A queue that never empties is compacted now and then instead of growing without end.
    slot.queue.erase(slot.queue.begin(), slot.queue.begin() + static_cast<std::ptrdiff_t>(slot.head));
    slot.head = 0;
  }
  slot.unsent -= std::min(n, slot.unsent);
  slot.sentThisCycle += n;
  if (slot.unsent <= kPumpHold) ResumeParked(slot);
}

void SocketControlAsio::Fail(int16_t Index, Slot& slot, const std::error_code& ec) {
  slot.state = sckError;
  // A write still queued in the reactor must not touch pieces that are about to be reused.
  std::error_code ignored;  // cancelling on a broken socket can only fail harmlessly
  slot.socket.cancel(ignored);
  DropQueue(slot);
  ResumeParked(slot);
  events_.www_Error(Index, ToSocketError(ec));
}

void SocketControlAsio::DropQueue(Slot& slot) {
  for (std::size_t i = slot.head; i < slot.queue.size(); ++i) RecyclePiece(std::move(slot.queue[i]));
  slot.queue.clear();
  slot.head = 0;
  slot.headOffset = 0;
  slot.unsent = 0;
  slot.sentThisCycle = 0;
  slot.writeActive = false;
}

void SocketControlAsio::Close(int16_t Index) {
  Slot* slot = Find(Index);
  if (!slot || slot->state == sckClosed) return;
  // Only a peer that has ended its side can send nothing more; any other may still be sending
  // (a body, a second request), and closing on unread bytes would reset it and could cost it the
  // tail of its answer, so it gets the lingering close.
  const bool peerDone = slot->state == sckClosing;
  ++slot->generation;
  slot->state = sckClosed;
  slot->pumping = 0;
  slot->flushDeferred = false;
  slot->readDeferred = false;
  slot->completeDeferred = false;
  slot->hasRemote = false;
  slot->inbox.clear();
  if (slot->inbox.capacity() > kInboxPause) std::string().swap(slot->inbox);
  slot->readPaused = false;
  slot->flushPosted = false;
  std::error_code ignored;  // the pending operations only need to stop; there is no one to tell
  slot->socket.cancel(ignored);
  DropQueue(*slot);
  if (peerDone) {
    CloseSocket(*slot);
  } else {
    Linger(slot->socket);
  }
  ResumeParked(*slot);
  RetryPendingSoon();
}

void SocketControlAsio::CloseSocket(Slot& slot) {
  std::error_code ignored;  // a close that fails still releases the descriptor
  slot.socket.close(ignored);
}

void SocketControlAsio::Pump(int16_t Index, std::coroutine_handle<> resume) {
  Slot* slot = Find(Index);
  if (slot && slot->state == sckConnected && slot->unsent > kPumpHold) {
    slot->parked.push_back(resume);
    return;
  }
  if (slot && slot->state == sckConnected) {
    PostSlotResume(Index, *slot, resume);
    return;
  }
  PostResume(resume);
}

void SocketControlAsio::PostSlotResume(int16_t Index, Slot& slot, std::coroutine_handle<> resume) {
  ++slot.pumping;
  asio::post(io_, [this, Index, generation = slot.generation, resume] {
    DispatchScope dispatch(*this);
    Slot* mine = Find(Index);
    if (mine && mine->generation == generation) --mine->pumping;
    resume.resume();
    // The handler has paused again or finished: a flush held back for it goes now, unless it is
    // still producing and the queue is small.
    mine = Find(Index);
    if (!mine || mine->generation != generation) return;
    if (mine->completeDeferred && mine->pumping == 0) {
      mine->completeDeferred = false;
      // Still empty: the completion that was held back is due now. Pieces queued meanwhile make
      // a new cycle that ends in a completion of its own.
      if (mine->unsent == 0 && !mine->writeActive) {
        events_.www_SendComplete(Index);
        return;
      }
    }
    if (!mine->flushDeferred) return;
    if (mine->writeActive || mine->flushPosted) return;
    if (mine->state != sckConnected && mine->state != sckClosing) return;
    if (mine->pumping > 0 && mine->unsent < kCoalesceMax) return;
    FlushNow(Index, *mine);
  });
}

void SocketControlAsio::EndDispatch() {
  if (--dispatching_ > 0) return;
  // Flushes may raise events whose handlers queue more; those post as usual, since no dispatch
  // is open any more, and nothing is added to the list being walked.
  flushing_.swap(flushAfter_);
  for (const auto& [Index, generation] : flushing_) Flush(Index, generation);
  flushing_.clear();
}

void SocketControlAsio::ResumeParked(Slot& slot) {
  for (std::coroutine_handle<> resume : slot.parked) PostResume(resume);
  slot.parked.clear();
}

void SocketControlAsio::PostResume(std::coroutine_handle<> resume) {
  asio::post(io_, [resume] { resume.resume(); });
}

std::unique_ptr<SocketControlAsio::Piece> SocketControlAsio::TakePiece() {
  if (freePieces_.empty()) return std::make_unique<Piece>();
  std::unique_ptr<Piece> piece = std::move(freePieces_.back());
  freePieces_.pop_back();
  return piece;
}

void SocketControlAsio::RecyclePiece(std::unique_ptr<Piece> piece) {
  if (!piece) return;
  piece->file.reset();  // the file closes once its last range has gone
  if (freePieces_.size() >= kFreePiecesMax || piece->text.capacity() > kPieceKeepMax) return;
  piece->text.clear();
  freePieces_.push_back(std::move(piece));
}

// ---------------------------------------------------------------------------------------------
// Lingering close

void SocketControlAsio::Linger(tcp::socket& socket) {
  if (!socket.is_open()) return;
  std::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) {
    std::error_code ignored;  // the peer is gone already; there is nothing left to deliver
    socket.close(ignored);
    return;
  }
  // A client that has its answer usually ends its side at once: when its end is already here,
  // the close needs no closer, no read in the reactor and no handler.
  for (int reads = 0; reads < 4; ++reads) {
    const ssize_t got = ::recv(socket.native_handle(), discard_.get(), kDiscardChunk, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0 && errno == EINTR) continue;
    std::error_code ignored;  // end of stream or a reset: either way nothing more will come
    socket.close(ignored);
    return;
  }
  LingerList::iterator it;
  if (!idleLingerers_.empty()) {
    it = idleLingerers_.begin();
    lingering_.splice(lingering_.end(), idleLingerers_, it);
  } else {
    it = lingering_.emplace(lingering_.end(), io_);
  }
  it->socket = std::move(socket);
  // Every closer waits equally long, so the list stays in deadline order and one timer for the
  // earliest serves them all.
  it->deadline = std::chrono::steady_clock::now() + kLingerTime;
  ArmLingerSweep();
  LingerRead(it);
}

void SocketControlAsio::LingerRead(LingerList::iterator it) {
  it->socket.async_read_some(asio::buffer(discard_.get(), kDiscardChunk),
                             [this, it](const std::error_code& ec, std::size_t) {
                               if (!ec) {
                                 LingerRead(it);
                                 return;
                               }
                               // End of stream, reset or the sweep's close: the closer is done.
                               std::error_code ignored;  // a failed close still frees the fd
                               if (it->socket.is_open()) it->socket.close(ignored);
                               idleLingerers_.splice(idleLingerers_.end(), lingering_, it);
                             });
}

void SocketControlAsio::ArmLingerSweep() {
  if (sweepArmed_) return;
  // Closers the sweep already closed leave once their read handler has run; they need no timer.
  auto next = std::find_if(lingering_.begin(), lingering_.end(),
                           [](const Lingerer& lingerer) { return lingerer.socket.is_open(); });
  if (next == lingering_.end()) return;
  sweepArmed_ = true;
  lingerSweep_.expires_at(next->deadline);
  lingerSweep_.async_wait([this](const std::error_code& ec) {
    sweepArmed_ = false;
    if (ec) return;  // cancelled: the stop path
    const auto now = std::chrono::steady_clock::now();
    for (Lingerer& lingerer : lingering_) {
      if (lingerer.deadline > now) break;
      std::error_code ignored;  // a failed close still frees the fd
      // The pending read then ends with an error and hands the closer back for reuse.
      if (lingerer.socket.is_open()) lingerer.socket.close(ignored);
    }
    ArmLingerSweep();
  });
}

// ---------------------------------------------------------------------------------------------
// Stop

void SocketControlAsio::CloseAll() {
  ListenerClose();
  std::error_code ignored;  // on the stop path every close is final whatever it reports
  for (auto& slot : slots_) {
    if (!slot) continue;
    ++slot->generation;
    slot->state = sckClosed;
    slot->socket.close(ignored);
    DropQueue(*slot);
    slot->parked.clear();
    slot->inbox.clear();
    slot->hasRemote = false;
    slot->readPaused = false;
    slot->flushPosted = false;
  }
  for (Lingerer& lingerer : lingering_) lingerer.socket.close(ignored);
  lingerSweep_.cancel();
}

}  // namespace tallowmere
