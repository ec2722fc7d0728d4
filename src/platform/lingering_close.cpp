#include "platform/lingering_close.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace tallowmere {

LingeringClose::LingeringClose(asio::io_context& io)
    : io_(io), sweep_(io), discard_(std::make_unique_for_overwrite<char[]>(kDiscardChunk)) {}

void LingeringClose::Start(asio::ip::tcp::socket& socket, bool expectMore) {
  if (!socket.is_open()) return;
  std::error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) {
    std::error_code ignored;  // the peer is gone already; there is nothing left to deliver
    socket.close(ignored);
    return;
  }
  // A client that has its answer usually ends its side at once: when its end is already here,
  // the close needs no closer, no read in the reactor and no handler.
  bool unread = false;
  for (int reads = 0; reads < 4; ++reads) {
    const ssize_t got = ::recv(socket.native_handle(), discard_.get(), kDiscardChunk, MSG_DONTWAIT);
    if (got > 0) {
      unread = true;
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0 && errno == EINTR) continue;
    std::error_code ignored;  // end of stream or a reset: either way nothing more will come
    socket.close(ignored);
    return;
  }
  if (!unread && !expectMore) {
    std::error_code ignored;  // a failed close still frees the descriptor
    socket.close(ignored);
    return;
  }
  // The budget is full: the closer lingering longest has had the most time, and goes first.
  if (open_ >= budget_) {
    for (Lingerer& lingerer : lingering_) {
      if (!lingerer.socket.is_open()) continue;
      CutShort(lingerer);
      break;
    }
  }
  List::iterator it;
  if (!idle_.empty()) {
    it = idle_.begin();
    lingering_.splice(lingering_.end(), idle_, it);
  } else {
    it = lingering_.emplace(lingering_.end(), io_);
  }
  it->socket = std::move(socket);
  ++open_;
  // Every closer waits equally long, so the list stays in deadline order and one timer for the
  // earliest serves them all.
  it->deadline = std::chrono::steady_clock::now() + kLingerTime;
  ArmSweep();
  Read(it);
}

void LingeringClose::CutShort(Lingerer& lingerer) {
  if (!lingerer.socket.is_open()) return;
  std::error_code ignored;  // a failed close still frees the descriptor
  lingerer.socket.close(ignored);
  --open_;
}

void LingeringClose::Read(List::iterator it) {
  it->socket.async_read_some(Discard(), [this, it](const std::error_code& ec, std::size_t) {
    if (!ec) {
      Read(it);
      return;
    }
    // End of stream, reset or the sweep's close: the closer is done.
    CutShort(*it);
    idle_.splice(idle_.end(), lingering_, it);
  });
}

void LingeringClose::ArmSweep() {
  if (sweepArmed_) return;
  // Closers the sweep already closed leave once their read handler has run; they need no timer.
  auto next = std::find_if(lingering_.begin(), lingering_.end(),
                           [](const Lingerer& lingerer) { return lingerer.socket.is_open(); });
  if (next == lingering_.end()) return;
  sweepArmed_ = true;
  sweep_.expires_at(next->deadline);
  sweep_.async_wait([this](const std::error_code& ec) {
    sweepArmed_ = false;
    if (ec) return;  // cancelled: the stop path
    const auto now = std::chrono::steady_clock::now();
    for (Lingerer& lingerer : lingering_) {
      if (lingerer.deadline > now) break;
      // The pending read then ends with an error and hands the closer back for reuse.
      CutShort(lingerer);
    }
    ArmSweep();
  });
}

void LingeringClose::CloseAll() {
  for (Lingerer& lingerer : lingering_) CutShort(lingerer);
  sweep_.cancel();
}

}  // namespace tallowmere
