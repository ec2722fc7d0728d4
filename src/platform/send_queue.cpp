/*
 * Keeps a connection's outgoing bytes as a list of pieces: text and file ranges join at the tail,
 * and Consume retires them from the head as they leave. Spent pieces go to a pool shared between
 * queues, from which the next append takes them. The head index and the offset into the head piece
 * mark where unsent data starts, and the unsent count follows each append and each Consume, since
 * the bound on waiting bytes is checked against it.
 */
#include "platform/send_queue.h"

#include <algorithm>
#include <utility>

namespace tallowmere {

std::unique_ptr<SendPiece> PiecePool::Take() {
  if (free_.empty()) return std::make_unique<SendPiece>();
  std::unique_ptr<SendPiece> piece = std::move(free_.back());
  free_.pop_back();
  return piece;
}

void PiecePool::Give(std::unique_ptr<SendPiece> piece) {
  if (!piece) return;
  // The file is released before the decision to keep the piece. That decision looks at the text's
  // capacity, not its size, because clearing a string normally keeps its buffer.
  piece->file.reset();
  if (free_.size() >= kKeepMax || piece->text.capacity() > kPieceKeepMax) return;
  piece->text.clear();
  free_.push_back(std::move(piece));
}

SendPiece* SendQueue::OpenTail(std::size_t extra) {
  // While a write is under way its buffers point into the queued texts, which must not move.
  if (writing_ || head_ == pieces_.size() || extra == 0) return nullptr;
  SendPiece& tail = *pieces_.back();
  // With 3000 bytes in the tail, 1000 more join it (4000 of 4096), while 1100 more start a new
  // piece.
  if (tail.file || tail.text.size() + extra > PiecePool::kPieceKeepMax) return nullptr;
  if (tail.text.capacity() < tail.text.size() + extra) tail.text.reserve(PiecePool::kPieceKeepMax);
  return &tail;
}

void SendQueue::Push(std::unique_ptr<SendPiece> piece) {
  unsent_ += piece->Size();
  pieces_.push_back(std::move(piece));
}

void SendQueue::PushText(std::string_view text) {
  if (text.empty()) return;
  if (SendPiece* tail = OpenTail(text.size())) {
    tail->text.append(text);
    unsent_ += text.size();
    return;
  }
  std::unique_ptr<SendPiece> piece = pool_.Take();
  piece->text.assign(text);
  Push(std::move(piece));
}

bool SendQueue::AdmitFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                          int64_t length) {
  const auto size = static_cast<std::size_t>(length);
  if (WouldPass(size)) return false;
  // An empty range counts as admitted without a read. After a short read PushRead has restored the
  // queue, so the same range can be queued as a file piece.
  if (size <= PiecePool::kPieceKeepMax &&
      PushRead(size, [&](char* into) { return file->ReadAt(offset, into, length) == length; })) {
    return true;
  }
  PushFile(std::move(file), offset, size);
  return true;
}

void SendQueue::PushFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                         std::size_t length) {
  if (!file || length == 0) return;
  std::unique_ptr<SendPiece> piece = pool_.Take();
  piece->file = std::move(file);
  piece->offset = offset;
  piece->length = length;
  Push(std::move(piece));
}

FileRun SendQueue::HeadFileRun() const noexcept {
  if (!HeadIsFile()) return {};
  // Ranges that continue each other in the same file leave in one call.
  const SendPiece& first = *pieces_[head_];
  // With 100 bytes of a range 0 to 1000 already sent and a range of 500 queued from 1000, the run
  // starts at 100 and is 1400 long.
  FileRun run{first.file.get(), first.offset + static_cast<int64_t>(headOffset_),
              first.length - headOffset_};
  int64_t next = first.offset + static_cast<int64_t>(first.length);
  for (std::size_t i = head_ + 1; i < pieces_.size(); ++i) {
    const SendPiece& piece = *pieces_[i];
    if (piece.file != first.file || piece.offset != next) break;
    run.length += piece.length;
    next += static_cast<int64_t>(piece.length);
  }
  return run;
}

// May end inside a piece: with pieces of 10 and 20 bytes, consuming 15 gives back the first and
// leaves the offset at 5 in the second.
void SendQueue::Consume(std::size_t n) {
  std::size_t left = n;
  while (left > 0 && head_ < pieces_.size()) {
    std::unique_ptr<SendPiece>& piece = pieces_[head_];
    const std::size_t available = piece->Size() - headOffset_;
    if (left < available) {
      headOffset_ += left;
      left = 0;
    } else {
      left -= available;
      pool_.Give(std::move(piece));
      ++head_;
      headOffset_ = 0;
    }
  }
  if (head_ == pieces_.size()) {
    pieces_.clear();
    head_ = 0;
  } else if (head_ >= kGatherMax && head_ * 2 >= pieces_.size()) {
    // A queue that never empties is compacted now and then instead of growing without end.
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(head_));
    // At least half the slots are spent by now, so the erase moves no more pointers than it
    // removes.
    head_ = 0;
  }
  unsent_ -= std::min(n, unsent_);
  sentThisCycle_ += n;
}

// Starts at the head because the slots before it were already handed to the pool. The destructor
// runs this too, so the pool must outlive the queue.
void SendQueue::Clear() {
  for (std::size_t i = head_; i < pieces_.size(); ++i) pool_.Give(std::move(pieces_[i]));
  pieces_.clear();
  head_ = 0;
  headOffset_ = 0;
  unsent_ = 0;
  sentThisCycle_ = 0;
  writing_ = false;
}

}  // namespace tallowmere
