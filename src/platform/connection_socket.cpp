#include "platform/connection_socket.h"

#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>

namespace tallowmere {

namespace {

using asio::ip::tcp;

int32_t Clamp32(std::size_t value) {
  return static_cast<int32_t>(
      std::min<std::size_t>(value, static_cast<std::size_t>(std::numeric_limits<int32_t>::max())));
}

SocketError ToSocketError(const std::error_code& ec) {
  return SocketError{static_cast<int16_t>(ec.value()), ec.message()};
}

/// "a.b.c.d" for `address`, made here: the library's form goes through a formatted print, which
/// costs more than the rest of an access-log line.
std::string Ipv4Text(const asio::ip::address_v4& address) {
  const asio::ip::address_v4::bytes_type bytes = address.to_bytes();
  char text[16];
  std::size_t length = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text[length++] = '.';
    const unsigned value = bytes[i];
    if (value >= 100) text[length++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text[length++] = static_cast<char>('0' + value / 10 % 10);
    text[length++] = static_cast<char>('0' + value % 10);
  }
  return std::string(text, length);
}

}  // namespace

void ConnectionShared::EndDispatch() {
  if (--dispatching > 0) return;
  // Flushes may raise events whose handlers queue more; those post as usual, since no dispatch
  // is open any more, and nothing is added to the list being walked.
  flushing.swap(flushAfter);
  for (const auto& [socket, generation] : flushing) socket->Flush(generation);
  flushing.clear();
}

ConnectionSocket::ConnectionSocket(ConnectionShared& shared, int16_t index)
    : shared_(shared), index_(index), socket_(shared.io), queue_(shared.pieces) {}

int ConnectionSocket::State() const noexcept {
  switch (stage_) {
    case Stage::Closed:
      return sckClosed;
    case Stage::Reading:
    case Stage::Answering:
    case Stage::AnsweringKept:
    case Stage::Ended:
      return sckConnected;
    case Stage::PeerGone:
      return sckClosing;
    case Stage::Failed:
      return sckError;
  }
  return sckError;
}

std::string ConnectionSocket::RemoteHostIP() const {
  if (stage_ == Stage::Closed) return std::string();
  if (remote_.is_v4()) return Ipv4Text(remote_.to_v4());
  if (remote_.to_v6().is_v4_mapped())
    return Ipv4Text(asio::ip::make_address_v4(asio::ip::v4_mapped, remote_.to_v6()));
  return remote_.to_string();
}

void ConnectionSocket::Reset(Stage stage) {
  ++generation_;
  stage_ = stage;
  if (stage == Stage::Closed) remote_ = asio::ip::address();
  inbox_.clear();
  if (inbox_.capacity() > kInboxPause) std::string().swap(inbox_);
  readPaused_ = false;
  readDeferred_ = false;
  reading_ = false;
  inputEnded_ = false;
  lingerWanted_ = false;
  queue_.Clear();
  pumping_ = 0;
  flushPosted_ = false;
  flushDeferred_ = false;
  completeDeferred_ = false;
}

bool ConnectionSocket::Accept(int32_t requestID) {
  if (stage_ != Stage::Closed) return false;
  if (!shared_.listener.Take(requestID, socket_, remote_)) return false;
  Reset(Stage::Reading);
  StartRead();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

void ConnectionSocket::StartRead() {
  // One read at a time: reads share readBuffer_, and an answer that leaves within its arrival's
  // handler may have started the next one already (the kept connection reads on).
  if (reading_) return;
  // Once input no longer matters it goes where the lingering closes drop theirs.
  const asio::mutable_buffer into = stage_ == Stage::Reading
                                        ? asio::buffer(readBuffer_.data(), kReadChunk)
                                        : shared_.lingering.Discard();
  reading_ = true;
  socket_.async_read_some(into, [this, generation = generation_](const std::error_code& ec,
                                                                 std::size_t n) {
    OnRead(generation, ec, n);
  });
}

void ConnectionSocket::OnRead(uint32_t generation, const std::error_code& ec, std::size_t n) {
  if (generation != generation_ || !Connected()) return;
  reading_ = false;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::eof) {
      PeerEnded();
    } else {
      Fail(ec);
    }
    return;
  }
  if (stage_ == Stage::AnsweringKept) {
    // A read begun before the answer: its bytes start the next request, and reading waits for
    // that request's turn.
    inbox_.append(readBuffer_.data(), n);
    return;
  }
  if (stage_ != Stage::Reading) {
    // Dropped: the answer has begun. The client is still sending, so its close must linger.
    lingerWanted_ = lingerWanted_ || n > 0;
    StartRead();
    return;
  }
  inbox_.append(readBuffer_.data(), n);
  {
    DispatchScope dispatch(shared_);
    shared_.events.www_DataArrival(index_, Clamp32(inbox_.size()));
  }
  if (generation != generation_ || !Connected()) return;
  if (stage_ == Stage::AnsweringKept) return;  // the next request waits for this answer's end
  if (stage_ != Stage::Reading) {
    // The answer has begun: the client sends nothing that matters now, so dropping what it
    // still sends waits until the answer outlasts its first write. An answer that leaves at
    // once is closed before that, which spares a read.
    if (queue_.Unsent() > 0 || flushPosted_ || pumping_ > 0) {
      readDeferred_ = true;
      return;
    }
    StartRead();
    return;
  }
  if (inbox_.size() > kInboxPause) {
    readPaused_ = true;
    return;
  }
  StartRead();
}

void ConnectionSocket::PeerEnded() {
  if (stage_ == Stage::Reading) {
    // Gone before any answer began: the server frees the slot on this event.
    stage_ = Stage::PeerGone;
    ResumeParked();
    shared_.events.www_Close(index_);
    return;
  }
  if (stage_ == Stage::AnsweringKept) {
    // Requests it sent before its end may still wait their turn; it is told once they are over.
    inputEnded_ = true;
    return;
  }
  // The client has said all it will; its answer still goes out whole.
  stage_ = Stage::Ended;
}

void ConnectionSocket::GetData(std::string& data) {
  data.clear();
  if (stage_ == Stage::AnsweringKept) return;  // held for the next request
  data.swap(inbox_);  // the caller's old buffer becomes the next inbox
  if (readPaused_ && stage_ == Stage::Reading) {
    readPaused_ = false;
    if (!reading_) StartRead();
  }
}

void ConnectionSocket::EndInput(bool moreComing) {
  if (stage_ != Stage::Reading && stage_ != Stage::AnsweringKept) return;
  const bool held = stage_ == Stage::AnsweringKept;
  // A next request held and now dropped was sent after this one.
  lingerWanted_ = lingerWanted_ || moreComing || !inbox_.empty();
  inbox_.clear();
  if (inputEnded_) {
    stage_ = Stage::Ended;  // nothing more will come to drop
    return;
  }
  stage_ = Stage::Answering;
  // Reading stopped while input was held; dropping what still comes starts as it would have.
  if (readPaused_ || (held && !reading_)) {
    readPaused_ = false;
    readDeferred_ = true;
  }
}

void ConnectionSocket::HoldInput() {
  if (stage_ == Stage::Reading) stage_ = Stage::AnsweringKept;
}

void ConnectionSocket::ResumeInput(bool pending) {
  if (stage_ != Stage::AnsweringKept) return;
  stage_ = Stage::Reading;
  if (!inbox_.empty() || pending || inputEnded_) {
    // Delivered on a turn of its own: the server is still finishing the answer that ended.
    asio::post(shared_.io, [this, generation = generation_, pending] { Deliver(generation, pending); });
    return;
  }
  readPaused_ = false;
  if (!reading_) StartRead();
  // Idle now: a client waiting for a slot may take this one.
  shared_.listener.OfferAgainSoon();
}

void ConnectionSocket::Deliver(uint32_t generation, bool pending) {
  if (generation != generation_ || stage_ != Stage::Reading) return;
  if (!inbox_.empty() || pending) {
    DispatchScope dispatch(shared_);
    shared_.events.www_DataArrival(index_, Clamp32(inbox_.size()));
  }
  // What waited began a new answer, or the connection went meanwhile.
  if (generation != generation_ || stage_ != Stage::Reading) return;
  if (inputEnded_) {
    PeerEnded();  // all it sent has been delivered, and it begins no answer
    return;
  }
  if (inbox_.size() > kInboxPause) {
    readPaused_ = true;
    return;
  }
  readPaused_ = false;
  if (!reading_) StartRead();
}

// ---------------------------------------------------------------------------------------------
// Writing

void ConnectionSocket::Send(std::string_view data) {
  if (!Connected()) return;
  if (queue_.WouldPass(data.size())) {
    Close();
    return;
  }
  queue_.PushText(data);
  QueueFlush();  // an empty piece still earns a completion, so an empty answer can close on it
}

void ConnectionSocket::SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                                int64_t length) {
  if (!Connected() || !file || offset < 0 || length < 0) return;
  const std::size_t size = static_cast<std::size_t>(length);
  if (queue_.WouldPass(size)) {
    Close();
    return;
  }
  // A small range is read now and joins the text before it in one write (a small file's head
  // and body leave together); a short read leaves it to the file range, which ends the
  // connection where the bytes run out.
  if (size > 0 && size <= PiecePool::kPieceKeepMax &&
      queue_.PushRead(size, [&](char* into) { return file->ReadAt(offset, into, length) == length; })) {
    QueueFlush();
    return;
  }
  queue_.PushFile(std::move(file), offset, size);
  QueueFlush();
}

void ConnectionSocket::QueueFlush() {
  if (queue_.Writing() || flushPosted_) return;
  flushPosted_ = true;
  if (shared_.dispatching > 0) {
    shared_.flushAfter.emplace_back(this, generation_);
  } else {
    asio::post(shared_.io, [this, generation = generation_] { Flush(generation); });
  }
}

void ConnectionSocket::Flush(uint32_t generation) {
  if (generation != generation_) return;
  flushPosted_ = false;
  if (queue_.Writing() || !Writable()) return;
  // The handler that queued this is paused in the pump and will add more: its pieces join this
  // write when it finishes or the queue grows large, which spares a write and a loop turn each.
  if (queue_.WaitsForMore(pumping_ > 0)) {
    flushDeferred_ = true;
    return;
  }
  FlushNow();
}

void ConnectionSocket::FlushNow() {
  flushDeferred_ = false;
  if (queue_.Unsent() == 0) {
    shared_.events.www_SendComplete(index_);
    return;
  }
  queue_.SetWriting(true);
  if (!WriteAtOnce()) StartWrite();
}

asio::socket_base::message_flags ConnectionSocket::TextFlags(std::size_t gathered) const {
  // Text followed by a file range (a head, then the file's bytes) is held back for those bytes:
  // they leave together in full segments, and the range's last segment goes at once.
  return queue_.FileAfter(gathered) ? MSG_MORE : 0;
}

std::size_t ConnectionSocket::GatherText() {
  std::size_t count = 0;
  return queue_.GatherText([&](const char* data, std::size_t size) {
    gather_[count++] = asio::buffer(data, size);
  });
}

std::size_t ConnectionSocket::WriteFileRun(std::error_code& ec, std::size_t* attempted) {
  const FileRun run = queue_.HeadFileRun();
  if (attempted) *attempted = run.length;
  off_t offset = static_cast<off_t>(run.offset);
  for (;;) {
    const ssize_t sent = ::sendfile(socket_.native_handle(), run.file->Descriptor(), &offset, run.length);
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

bool ConnectionSocket::WriteAtOnce() {
  // Usually the whole queue fits the system's buffer: written here, it completes in this turn
  // instead of the next. Only a full buffer falls back to the write that waits. Text and file
  // ranges take one call each, so a step that went out whole goes straight on to the next.
  std::error_code ec;
  std::size_t n = 0;
  for (int step = 0;; ++step) {
    std::size_t attempted = 0;
    std::size_t wrote = 0;
    if (queue_.HeadIsFile()) {
      wrote = WriteFileRun(ec, &attempted);
    } else {
      const std::size_t count = GatherText();
      for (std::size_t i = 0; i < count; ++i) attempted += gather_[i].size();
      wrote = socket_.send(std::span<const asio::const_buffer>(gather_.data(), count),
                           TextFlags(count), ec);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (n == 0) return false;
      ec.clear();
      break;
    }
    if (ec) break;
    Consume(wrote);
    n += wrote;
    if (queue_.Unsent() == 0 || wrote < attempted || step >= 3) break;
  }
  const uint32_t generation = generation_;
  if (ec) {
    Fail(ec);
    return true;
  }
  if (queue_.Unsent() == 0) {
    queue_.SetWriting(false);
    queue_.EndCycle();
    // The producer decides after its next turn whether the answer is over (and asks to close on
    // completion); a completion reported before that turn would find it undecided and be lost.
    if (pumping_ > 0) {
      completeDeferred_ = true;
      return true;
    }
    shared_.events.www_SendComplete(index_);
    return true;
  }
  shared_.events.www_SendProgress(index_, Clamp32(queue_.SentThisCycle()), Clamp32(queue_.Unsent()));
  if (generation != generation_ || !queue_.Writing() || queue_.Unsent() == 0 || !Writable())
    return true;
  StartWrite();
  return true;
}

void ConnectionSocket::StartWrite() {
  if (readDeferred_ && Connected() && stage_ != Stage::Ended) {
    readDeferred_ = false;
    StartRead();
  }
  if (queue_.HeadIsFile()) {
    // Wait until the socket takes more, then send the file run from the file itself.
    socket_.async_wait(tcp::socket::wait_write, [this, generation = generation_](const std::error_code& waited) {
      if (generation != generation_) return;
      if (waited) {
        OnWritten(generation, waited, 0);
        return;
      }
      if (queue_.Unsent() == 0) return;
      std::error_code ec;
      const std::size_t n = WriteFileRun(ec);
      if (ec == asio::error::would_block) {
        StartWrite();
        return;
      }
      OnWritten(generation, ec, n);
    });
    return;
  }
  // The pieces are heap objects owned through unique_ptr, so their bytes stay put while more
  // pieces are queued behind the write in flight.
  const std::size_t count = GatherText();
  socket_.async_send(std::span<const asio::const_buffer>(gather_.data(), count), TextFlags(count),
                     [this, generation = generation_](const std::error_code& ec, std::size_t n) {
                       OnWritten(generation, ec, n);
                     });
}

void ConnectionSocket::OnWritten(uint32_t generation, const std::error_code& ec, std::size_t n) {
  if (generation != generation_) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (Writable()) Fail(ec);
    return;
  }
  Consume(n);
  if (queue_.Unsent() == 0) {
    queue_.SetWriting(false);
    queue_.EndCycle();
    shared_.events.www_SendComplete(index_);
    return;
  }
  // What is left is small and its producer is still at work: let it gather more first.
  const bool gather = queue_.WaitsForMore(pumping_ > 0);
  if (gather) {
    queue_.SetWriting(false);
    flushDeferred_ = true;
  }
  shared_.events.www_SendProgress(index_, Clamp32(queue_.SentThisCycle()), Clamp32(queue_.Unsent()));
  if (gather || generation != generation_ || !queue_.Writing() || queue_.Unsent() == 0 || !Writable())
    return;
  StartWrite();
}

void ConnectionSocket::Consume(std::size_t n) {
  queue_.Consume(n);
  if (!queue_.HoldsProducer()) ResumeParked();
}

void ConnectionSocket::Fail(const std::error_code& ec) {
  stage_ = Stage::Failed;
  // A write still queued in the reactor must not touch pieces that are about to be reused.
  std::error_code ignored;  // cancelling on a broken socket can only fail harmlessly
  socket_.cancel(ignored);
  queue_.Clear();
  ResumeParked();
  shared_.events.www_Error(index_, ToSocketError(ec));
}

// ---------------------------------------------------------------------------------------------
// Closing

void ConnectionSocket::Close() {
  if (stage_ == Stage::Closed) return;
  // A peer that has ended its side sends nothing more and has had all of it read; any other may
  // still be sending (a body, a second request), and closing on unread bytes would reset it and
  // could cost it the tail of its answer, so it gets the lingering close.
  const bool peerDone = stage_ == Stage::PeerGone || stage_ == Stage::Ended || inputEnded_;
  const bool expectMore = lingerWanted_ || !inbox_.empty();
  std::error_code ignored;  // the pending operations only need to stop; there is no one to tell
  socket_.cancel(ignored);
  Reset(Stage::Closed);
  if (peerDone) {
    socket_.close(ignored);  // a close that fails still releases the descriptor
  } else {
    shared_.lingering.Start(socket_, expectMore);
  }
  ResumeParked();
  shared_.listener.OfferAgainSoon();
}

void ConnectionSocket::CloseNow() {
  std::error_code ignored;  // on the stop path every close is final whatever it reports
  socket_.close(ignored);
  Reset(Stage::Closed);
  parked_.clear();
}

// ---------------------------------------------------------------------------------------------
// The pump

void ConnectionSocket::Pump(std::coroutine_handle<> resume) {
  if (Connected() && queue_.HoldsProducer()) {
    parked_.push_back(resume);
    return;
  }
  if (Connected()) {
    PostSlotResume(resume);
    return;
  }
  PostResume(resume);
}

void ConnectionSocket::ResumeParked() {
  for (std::coroutine_handle<> resume : parked_) PostResume(resume);
  parked_.clear();
}

void ConnectionSocket::PostResume(std::coroutine_handle<> resume) {
  asio::post(shared_.io, [resume] { resume.resume(); });
}

void ConnectionSocket::PostSlotResume(std::coroutine_handle<> resume) {
  ++pumping_;
  asio::post(shared_.io, [this, generation = generation_, resume] {
    DispatchScope dispatch(shared_);
    if (generation == generation_) --pumping_;
    resume.resume();
    // The handler has paused again or finished: a flush held back for it goes now, unless it is
    // still producing and the queue is small.
    if (generation != generation_) return;
    if (completeDeferred_ && pumping_ == 0) {
      completeDeferred_ = false;
      // Still empty: the completion that was held back is due now. Pieces queued meanwhile make
      // a new cycle that ends in a completion of its own.
      if (queue_.Unsent() == 0 && !queue_.Writing()) {
        shared_.events.www_SendComplete(index_);
        return;
      }
    }
    if (!flushDeferred_ || queue_.Writing() || flushPosted_ || !Writable()) return;
    if (pumping_ > 0 && queue_.Unsent() < SendQueue::kCoalesceMax) return;
    FlushNow();
  });
}

}  // namespace tallowmere
