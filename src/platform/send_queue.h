#pragma once
// What a connection has yet to send, as plain data: pieces of text or ranges of a held file, in
// order, with the rules for joining pieces, waiting for more and holding a producer back, and
// the bound on what may wait. Never touches a socket: it is data the connection socket reads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// The connection socket asks the queue what to write next and tells it what left.

namespace tallowmere {

/// One queued piece: bytes of its own, or `length` bytes of `file` from `offset`.
struct SendPiece {
  std::string text;
  std::shared_ptr<const ReadOnlyFile> file;
  int64_t offset = 0;
  std::size_t length = 0;

  std::size_t Size() const noexcept { return file ? length : text.size(); }
};

/// Spent pieces kept for reuse by every queue, so steady sending allocates nothing; bounded in
/// count and in the size of a piece worth keeping, so idle memory stays small.
class PiecePool {
 public:
  /// Pieces kept at most, and the largest text buffer worth keeping.
  static constexpr std::size_t kKeepMax = 2048;
  static constexpr std::size_t kPieceKeepMax = 4 * 1024;

  /// An empty piece, reused when one is kept.
  std::unique_ptr<SendPiece> Take();
  /// Gives `piece` back; its file is let go at once (the file closes once its last range left).
  void Give(std::unique_ptr<SendPiece> piece);
  std::size_t Kept() const noexcept { return free_.size(); }

 private:
  std::vector<std::unique_ptr<SendPiece>> free_;
};

/// The file range at the head of a queue, joined with the ranges after it that continue it.
struct FileRun {
  const ReadOnlyFile* file = nullptr;
  int64_t offset = 0;
  std::size_t length = 0;
};

/// One connection's unsent pieces.
class SendQueue {
 public:
  /// Unsent bytes above which a producer waits in the pump until the queue drains.
  static constexpr std::size_t kHold = 256 * 1024;
  /// Unsent bytes below which a write waits for a producer that is still at work, so a head and
  /// its first pieces leave in one write.
  static constexpr std::size_t kCoalesceMax = 64 * 1024;
  /// Unsent bytes a queue may never pass: far above what one answer queues between two pumps
  /// (the hold plus one piece), so only a runaway producer meets it.
  static constexpr std::size_t kUnsentMax = 8 * 1024 * 1024;
  /// The most text pieces one write gathers.
  static constexpr std::size_t kGatherMax = 64;

  /// An empty queue whose spent pieces go back to `pool`.
  explicit SendQueue(PiecePool& pool) : pool_(pool) {}
  ~SendQueue() { Clear(); }
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  /// Bytes queued and not yet written.
  std::size_t Unsent() const noexcept { return unsent_; }
  /// Bytes written since the queue was last empty.
  std::size_t SentThisCycle() const noexcept { return sentThisCycle_; }
  /// Whether a write of the head is under way (its bytes must not move meanwhile).
  bool Writing() const noexcept { return writing_; }
  /// Marks a write of the head begun or ended.
  void SetWriting(bool writing) noexcept { writing_ = writing; }

  /// Whether `extra` more bytes would pass the bound.
  bool WouldPass(std::size_t extra) const noexcept { return extra > kUnsentMax - unsent_; }
  /// Whether a producer should wait for the queue to drain before it adds more.
  bool HoldsProducer() const noexcept { return unsent_ > kHold; }
  /// Whether a write should wait because the producer is still adding and little is queued.
  bool WaitsForMore(bool producerAtWork) const noexcept {
    return producerAtWork && unsent_ > 0 && unsent_ < kCoalesceMax;
  }

  /// Queues `text`, joined to the last text piece when no write is under way and the two stay
  /// small (a head sent line by line becomes one piece).
  void PushText(std::string_view text);
  /// Queues `size` bytes that `read(into)` writes into place, true when it did; on false the
  /// queue is as it was. The bytes join the last text piece as PushText would.
  template <class Read>
  bool PushRead(std::size_t size, Read&& read);
  /// Queues `length` bytes of `file` from `offset`, to be sent from the file itself.
  void PushFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset, std::size_t length);

  /// What a transport queues an answer's text with: false, and nothing queued, when it would
  /// pass the bound (the transport then breaks the connection).
  bool AdmitText(std::string_view text) {
    if (WouldPass(text.size())) return false;
    PushText(text);
    return true;
  }
  /// What a transport queues a file range with: false, and nothing queued, when it would pass
  /// the bound. A small range is read now and joins the text before it, so a small file's head
  /// and body leave in one write; a short read leaves it to the range, which ends the
  /// connection where the bytes run out.
  bool AdmitFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset, int64_t length);

  /// Whether the head piece is a file range.
  bool HeadIsFile() const noexcept { return head_ < pieces_.size() && pieces_[head_]->file; }
  /// Calls `emit(data, size)` for the unsent text at the head, piece by piece, up to the first
  /// file range or kGatherMax pieces; the count of pieces.
  template <class Emit>
  std::size_t GatherText(Emit&& emit) const;
  /// The unsent text of the head piece; empty when the head is a file range or the queue is.
  std::string_view HeadText() const noexcept {
    if (head_ == pieces_.size() || pieces_[head_]->file) return {};
    return std::string_view(pieces_[head_]->text).substr(headOffset_);
  }
  /// Whether the piece `count` pieces after the head is a file range (the text gathered before
  /// it is its head).
  bool FileAfter(std::size_t count) const noexcept {
    return head_ + count < pieces_.size() && pieces_[head_ + count]->file;
  }
  /// The file run at the head (file null when the head is not a file range).
  FileRun HeadFileRun() const noexcept;

  /// `n` bytes from the head have left.
  void Consume(std::size_t n);
  /// The queue ran empty: a new cycle of sent bytes begins.
  void EndCycle() noexcept { sentThisCycle_ = 0; }
  /// Drops every unsent piece (the connection ends).
  void Clear();

 private:
  /// The last text piece when `extra` more bytes may join it, else nullptr.
  SendPiece* OpenTail(std::size_t extra);
  void Push(std::unique_ptr<SendPiece> piece);

  PiecePool& pool_;
  std::vector<std::unique_ptr<SendPiece>> pieces_;  // from head_ on: unsent
  std::size_t head_ = 0;
  std::size_t headOffset_ = 0;  // bytes of the head piece already written
  std::size_t unsent_ = 0;
  std::size_t sentThisCycle_ = 0;
  bool writing_ = false;
};

template <class Read>
bool SendQueue::PushRead(std::size_t size, Read&& read) {
  if (size == 0) return true;
  if (SendPiece* tail = OpenTail(size)) {
    const std::size_t before = tail->text.size();
    tail->text.resize(before + size);
    if (!read(tail->text.data() + before)) {
      tail->text.resize(before);
      return false;
    }
    unsent_ += size;
    return true;
  }
  std::unique_ptr<SendPiece> piece = pool_.Take();
  piece->text.resize(size);
  if (!read(piece->text.data())) {
    pool_.Give(std::move(piece));
    return false;
  }
  Push(std::move(piece));
  return true;
}

template <class Emit>
std::size_t SendQueue::GatherText(Emit&& emit) const {
  std::size_t count = 0;
  for (std::size_t i = head_; i < pieces_.size() && count < kGatherMax; ++i, ++count) {
    const SendPiece& piece = *pieces_[i];
    if (piece.file) break;  // a file range goes by itself, straight from the file
    const std::size_t offset = i == head_ ? headOffset_ : 0;
    emit(piece.text.data() + offset, piece.text.size() - offset);
  }
  return count;
}

}  // namespace tallowmere
