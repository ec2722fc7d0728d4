#include "platform/listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "platform/accepted_socket.h"

namespace tallowmere {

namespace {

using asio::ip::tcp;

/// How long accepting rests after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kBackoffTime{100};

bool IsSystemError(const std::error_code& ec, int value) {
  return ec.category() == asio::system_category() && ec.value() == value;
}

/// Failures that go away once other connections close; accepting must rest, not spin.
bool OutOfResources(const std::error_code& ec) {
  return IsSystemError(ec, EMFILE) || IsSystemError(ec, ENFILE) || IsSystemError(ec, ENOBUFS) ||
         IsSystemError(ec, ENOMEM);
}

}  // namespace

Listener::Listener(asio::io_context& io, SocketEvents& events)
    : io_(io), events_(events), acceptor_(io), backoff_(io), waiting_(io) {}

bool Listener::Bind(std::string_view address, int32_t port, std::string& reason) {
  Close();
  if (port < 0 || port > 65535) {
    reason = "port out of range";
    return false;
  }
  std::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(std::string(address), ec);
  if (ec) {
    reason = std::string(address) + " is not an IP address";
    return false;
  }
  address_ = parsed;
  port_ = static_cast<uint16_t>(port);
  hasPort_ = true;
  return OpenAndBind(reason);
}

bool Listener::Listening(std::string_view address, int32_t port) const {
  if (!listening_ || !hasPort_ || port != port_) return false;
  std::error_code ec;
  const asio::ip::address wanted = asio::ip::make_address(std::string(address), ec);
  // IPv4 on 0.0.0.0 and the dual stack on :: listen on the same port and differ here.
  return !ec && wanted == address_;
}

bool Listener::DualStackAvailable() {
  asio::io_context io;
  tcp::acceptor probe(io);
  std::error_code ec;
  probe.open(tcp::v6(), ec);
  if (!ec) probe.set_option(asio::ip::v6_only(false), ec);
  if (!ec) probe.bind(tcp::endpoint(asio::ip::address_v6::any(), 0), ec);
  std::error_code ignored;  // the probe is given up either way
  probe.close(ignored);
  return !ec;
}

bool Listener::OpenAndBind(std::string& reason) {
  const tcp::endpoint endpoint(address_, port_);
  std::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  // The unspecified IPv6 address serves IPv4 clients too, whatever the system's default.
  if (!ec && address_.is_v6() && address_.is_unspecified())
    acceptor_.set_option(asio::ip::v6_only(false), ec);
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

bool Listener::Listen(std::string& reason) {
  if (listening_) return true;
  if (!acceptor_.is_open()) {
    if (!hasPort_) {
      reason = "the listener has not been bound";
      return false;
    }
    if (!OpenAndBind(reason)) return false;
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

void Listener::Close() {
  ++generation_;
  listening_ = false;
  waitArmed_ = false;
  backoff_.cancel();
  std::error_code ignored;  // closing an already closed descriptor is the harmless case here
  acceptor_.close(ignored);
  if (hasWaiting_) {
    waiting_.close(ignored);
    hasWaiting_ = false;
  }
}

bool Listener::Take(int32_t requestID, tcp::socket& socket, asio::ip::address& peer) {
  if (!hasWaiting_ || requestID != waitingID_) return false;
  socket = std::move(waiting_);
  peer = waitingPeer_.address();
  hasWaiting_ = false;
  return true;
}

void Listener::WaitForConnections() {
  if (!listening_ || waitArmed_ || hasWaiting_) return;
  waitArmed_ = true;
  acceptor_.async_wait(tcp::acceptor::wait_read, [this, generation = generation_](const std::error_code& ec) {
    if (generation != generation_) return;
    waitArmed_ = false;
    if (ec) {
      if (ec != asio::error::operation_aborted) PostError(ec);
      return;
    }
    AcceptBatch();
  });
}

void Listener::AcceptBatch() {
  const uint32_t generation = generation_;
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    if (generation != generation_ || !listening_ || hasWaiting_) return;
    std::error_code ec;
    AcceptNonBlocking(acceptor_, waiting_, waitingPeer_, ec);
    if (ec) {
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        WaitForConnections();
      } else if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) {
        continue;
      } else if (OutOfResources(ec)) {
        backoff_.expires_after(kBackoffTime);
        backoff_.async_wait([this, generation](const std::error_code& waited) {
          if (!waited && generation == generation_) AcceptBatch();
        });
      } else {
        PostError(ec);
      }
      return;
    }
    hasWaiting_ = true;
    waitingID_ = lastRequestID_ =
        lastRequestID_ == std::numeric_limits<int32_t>::max() ? 1 : lastRequestID_ + 1;
    events_.sckListener_ConnectionRequest(waitingID_);
  }
  // A full batch: let the handlers already waiting run before accepting more.
  asio::post(io_, [this, generation] {
    if (generation == generation_) AcceptBatch();
  });
}

void Listener::OfferAgainSoon() {
  if (!hasWaiting_ || offerPosted_) return;
  offerPosted_ = true;
  asio::post(io_, [this] {
    offerPosted_ = false;
    if (!hasWaiting_ || !listening_) return;
    const uint32_t generation = generation_;
    events_.sckListener_ConnectionRequest(waitingID_);
    if (generation == generation_ && !hasWaiting_) AcceptBatch();
  });
}

void Listener::PostError(const std::error_code& ec) {
  if (errorPosted_) return;
  errorPosted_ = true;
  asio::post(io_, [this, generation = generation_, error = SocketError{static_cast<int16_t>(ec.value()), ec.message()}] {
    errorPosted_ = false;
    if (generation == generation_) events_.sckListener_Error(error);
  });
}

}  // namespace tallowmere
