/*
 * Imitates a transport in memory, with at most one coroutine parked for reading and one for
 * flushing. Events move a parked handle into the `ready_` queue, and only RunReady resumes from
 * there, so no call re-enters the coroutine that made it.
 */
#include "support/fake_transport.h"

#include <algorithm>
#include <utility>

namespace tallowmere::testing {

// Test settings such as `readChunk`, `holdFlushes` and `secure` survive.
void FakeTransport::Reset() {
  input.clear();
  peerEnded = false;
  sent.clear();
  pumps = flushes = 0;
  dropping = ended = expectMore = broken = false;
  reader_ = {};
  flusher_ = {};
  ready_.clear();
}

void FakeTransport::Arrive(std::string_view bytes) {
  input.append(bytes);
  // Exchange empties the parked handle, so a second arrival before RunReady cannot queue the same
  // coroutine twice.
  if (reader_) ready_.push_back(std::exchange(reader_, {}));
}

void FakeTransport::EndPeer() {
  peerEnded = true;
  if (reader_) ready_.push_back(std::exchange(reader_, {}));
}

int FakeTransport::RunReady(int limit) {
  int ran = 0;
  while (!ready_.empty() && ran < limit) {
    const std::coroutine_handle<> next = ready_.front();
    // Popped before resuming, because the coroutine may queue more handles or clear the queue
    // through Abort.
    ready_.pop_front();
    ++ran;
    next.resume();
  }
  return ran;
}

ReadResult FakeTransport::Read(std::string& into, std::size_t room) {
  if (broken || ended) return ReadResult::Failed;
  // Buffered bytes come before the peer's end: Ended is given only once the input is empty.
  if (input.empty()) return peerEnded ? ReadResult::Ended : ReadResult::WouldWait;
  const std::size_t take = std::min({room, readChunk, input.size()});
  if (take == 0) return ReadResult::WouldWait;
  into.append(input, 0, take);
  input.erase(0, take);
  return ReadResult::Got;
}

void FakeTransport::WaitReadable(std::coroutine_handle<> waiter) {
  // In these cases Read has something to report already, so parking could leave the coroutine
  // waiting forever.
  if (broken || ended || !input.empty() || peerEnded) {
    ready_.push_back(waiter);
    return;
  }
  reader_ = waiter;
}

void FakeTransport::Send(std::string_view bytes) {
  if (!broken && !ended) sent.append(bytes);
}

void FakeTransport::SendFile(std::shared_ptr<const ReadOnlyFile> file, int64_t offset,
                             int64_t length) {
  if (broken || ended || !file || length <= 0) return;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  // A file that shrank breaks the connection, as the real transport does when its turn comes.
  if (file->ReadAt(offset, bytes.data(), length) != length) {
    broken = true;
    return;
  }
  sent.append(bytes);
}

void FakeTransport::Pump(std::coroutine_handle<> waiter) {
  ++pumps;
  ready_.push_back(waiter);
}

bool FakeTransport::Flush(std::coroutine_handle<> waiter) {
  ++flushes;
  // False means the waiter was not kept and nothing will resume it, so the caller goes on by
  // itself.
  if (!holdFlushes || broken || ended) return false;  // everything left the moment it was queued
  flusher_ = waiter;
  return true;
}

void FakeTransport::Drained() {
  if (flusher_) ready_.push_back(std::exchange(flusher_, {}));
}

void FakeTransport::End(bool more) {
  if (ended) return;
  ended = true;
  expectMore = more;
  // Both waiters become due, so that they can notice the end; a Read from then on fails.
  if (reader_) ready_.push_back(std::exchange(reader_, {}));
  if (flusher_) ready_.push_back(std::exchange(flusher_, {}));
}

// Forgets the handles without resuming them, so their owner can destroy the frames afterwards, as
// ConnectionFixture's destructor does.
void FakeTransport::Abort() {
  ended = true;
  reader_ = {};
  flusher_ = {};
  ready_.clear();
}

}  // namespace tallowmere::testing
