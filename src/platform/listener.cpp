#include "platform/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/loop_core.h"

namespace tallowmere {

namespace {

using asio::ip::tcp;

/// How long accepting rests after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kBackoffTime{100};

/// Failures that go away once other connections close; accepting must rest, not spin.
bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

/// The backlog every listening socket asks for.
int Backlog() {
  const int systemMost = asio::socket_base::max_listen_connections;  // a copy: std::max binds refs
  return std::max(511, systemMost);
}

/// The text of the system's error `error`.
std::string ErrorText(int error) { return std::error_code(error, std::system_category()).message(); }

/// A socket bound to `endpoint`, listening when `listen`; sharing its port when `shared`. -1
/// and a reason when it cannot be had.
int OpenSocketAt(const tcp::endpoint& endpoint, bool shared, bool listen, std::string& reason) {
  const bool v6 = endpoint.address().is_v6();
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = ErrorText(errno);
    return -1;
  }
  const int one = 1;
  const int zero = 0;
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
  if (ok && shared) ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0;
  // The unspecified IPv6 address serves IPv4 clients too, whatever the system's default.
  if (ok && v6 && endpoint.address().is_unspecified())
    ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) == 0;
  if (ok) ok = ::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
  if (ok && listen) ok = ::listen(fd, Backlog()) == 0;
  if (!ok) {
    reason = ErrorText(errno);
    ::close(fd);
    return -1;
  }
  // Accepted connections inherit it: an answer's last short segment never waits for an ACK.
  // Without it connections still work, only an answer may lag; so a failure is let go.
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/// The port `fd` is bound to; 0 when it cannot be read.
uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), v6_(other.v6_) {}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    v6_ = other.v6_;
  }
  return *this;
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int ListeningSocket::Release() noexcept { return std::exchange(fd_, -1); }

std::vector<ListeningSocket> OpenSharedListeners(std::string_view address, int32_t port,
                                                 int count, bool ours, std::string& reason) {
  std::vector<ListeningSocket> sockets;
  if (port < 0 || port > 65535) {
    reason = "port out of range";
    return sockets;
  }
  std::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(std::string(address), ec);
  if (ec) {
    reason = std::string(address) + " is not an IP address";
    return sockets;
  }
  tcp::endpoint endpoint(parsed, static_cast<uint16_t>(port));
  if (port != 0 && !ours) {
    // A socket that does not share the port binds only where nobody listens yet.
    const int probe = OpenSocketAt(endpoint, false, false, reason);
    if (probe < 0) return sockets;
    ::close(probe);
  }
  for (int i = 0; i < count; ++i) {
    const int fd = OpenSocketAt(endpoint, true, true, reason);
    if (fd < 0) {
      sockets.clear();
      return sockets;
    }
    // The first of a port the system picked says which one the others share.
    if (endpoint.port() == 0) endpoint.port(BoundPort(fd));
    sockets.emplace_back(fd, parsed.is_v6());
  }
  return sockets;
}

struct Listener::Impl {
  Impl(LoopCore& core, Taker& taker)
      : core(core), taker(taker), acceptor(core.io), backoff(core.io) {}

  bool OpenAndBind(std::string& reason) {
    const tcp::endpoint endpoint(address, port);
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && sharedPort) {
      const int one = 1;
      if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        ec = std::error_code(errno, std::system_category());
    }
    // The unspecified IPv6 address serves IPv4 clients too, whatever the system's default.
    if (!ec && address.is_v6() && address.is_unspecified())
      acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (!ec) {
      // Accepted connections inherit it: an answer's last short segment never waits for an ACK.
      std::error_code ignored;  // without it connections still work, only an answer may lag
      acceptor.set_option(tcp::no_delay(true), ignored);
    }
    if (!ec) {
      const tcp::endpoint bound = acceptor.local_endpoint(ec);
      if (!ec) port = bound.port();  // so a listen after a close reuses a port the system chose
    }
    if (ec) {
      reason = ec.message();
      std::error_code ignored;  // the acceptor is being given up; nothing to report twice
      acceptor.close(ignored);
      return false;
    }
    return true;
  }

  void WaitForConnections() {
    if (!listening || waitArmed || waiting.Valid()) return;
    waitArmed = true;
    acceptor.async_wait(tcp::acceptor::wait_read, [this, g = generation](const std::error_code& ec) {
      if (g != generation) return;
      waitArmed = false;
      if (ec) {
        if (ec != asio::error::operation_aborted) Fail(ec.message());
        return;
      }
      AcceptBatch();
    });
  }

  void AcceptBatch() {
    const uint32_t g = generation;
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
      if (g != generation || !listening || waiting.Valid()) return;
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      // accept4 hands over a descriptor that is already non-blocking and close-on-exec.
      const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer),
                               &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
          WaitForConnections();
        } else if (error == ECONNABORTED || error == EINTR) {
          continue;
        } else if (OutOfResources(error)) {
          backoff.expires_after(kBackoffTime);
          backoff.async_wait([this, g](const std::error_code& waited) {
            if (!waited && g == generation) AcceptBatch();
          });
        } else {
          Fail(std::error_code(error, std::system_category()).message());
        }
        return;
      }
      waiting = AcceptedConnection(fd, &peer, length);
      taker.Offered(waiting);
    }
    // A full batch: let the handlers already waiting run before accepting more.
    asio::post(core.io, [this, g] {
      if (g == generation) AcceptBatch();
    });
  }

  void Fail(std::string reason) {
    if (failurePosted) return;
    failurePosted = true;
    asio::post(core.io, [this, g = generation, reason = std::move(reason)] {
      failurePosted = false;
      if (g == generation) taker.ListenerFailed(reason);
    });
  }

  LoopCore& core;
  Taker& taker;
  tcp::acceptor acceptor;
  asio::ip::address address;
  uint16_t port = 0;
  bool hasPort = false;
  bool sharedPort = false;  // one of several listeners on the port, one per loop
  bool listening = false;
  bool waitArmed = false;
  uint32_t generation = 0;  // bumped by every close so stale handlers step aside
  bool failurePosted = false;
  asio::steady_timer backoff;  // the rest after the process ran out of descriptors or memory
  AcceptedConnection waiting;  // accepted, waiting for a slot
  bool offerPosted = false;
};

Listener::Listener(EventLoop& loop, Taker& taker)
    : impl_(std::make_unique<Impl>(CoreOf(loop), taker)) {}

Listener::~Listener() { Close(); }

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
  impl_->address = parsed;
  impl_->port = static_cast<uint16_t>(port);
  impl_->hasPort = true;
  return impl_->OpenAndBind(reason);
}

bool Listener::Listen(std::string& reason) {
  Impl& impl = *impl_;
  if (impl.listening) return true;
  if (!impl.acceptor.is_open()) {
    if (!impl.hasPort) {
      reason = "the listener has not been bound";
      return false;
    }
    if (!impl.OpenAndBind(reason)) return false;
  }
  std::error_code ec;
  impl.acceptor.listen(Backlog(), ec);
  if (ec) {
    reason = ec.message();
    std::error_code ignored;  // the listen failure is the one reported
    impl.acceptor.close(ignored);
    return false;
  }
  impl.listening = true;
  impl.WaitForConnections();
  return true;
}

bool Listener::Adopt(ListeningSocket socket, std::string_view address, std::string& reason) {
  Impl& impl = *impl_;
  std::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(std::string(address), ec);
  if (ec || !socket.Valid()) {
    reason = std::string(address) + " is not an IP address";
    return false;
  }
  tcp::acceptor fresh(impl.core.io);
  const bool v6 = socket.V6();
  const int fd = socket.Release();
  fresh.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    reason = ec.message();
    ::close(fd);  // never taken over by the acceptor: still ours
    return false;
  }
  Close();  // the old socket goes only now that the new one listens
  impl.acceptor = std::move(fresh);
  impl.address = parsed;
  impl.port = BoundPort(fd);
  impl.hasPort = true;
  impl.sharedPort = true;
  impl.listening = true;
  impl.WaitForConnections();
  return true;
}

void Listener::Close() {
  Impl& impl = *impl_;
  ++impl.generation;
  impl.listening = false;
  impl.waitArmed = false;
  impl.backoff.cancel();
  std::error_code ignored;  // closing an already closed descriptor is the harmless case here
  impl.acceptor.close(ignored);
  impl.waiting = AcceptedConnection();
}

bool Listener::Listening(std::string_view address, int32_t port) const {
  const Impl& impl = *impl_;
  if (!impl.listening || !impl.hasPort || port != impl.port) return false;
  std::error_code ec;
  const asio::ip::address wanted = asio::ip::make_address(std::string(address), ec);
  // IPv4 on 0.0.0.0 and the dual stack on :: listen on the same port and differ here.
  return !ec && wanted == impl.address;
}

uint16_t Listener::Port() const { return impl_->port; }

bool Listener::Waiting() const { return impl_->waiting.Valid(); }

void Listener::OfferAgainSoon() {
  Impl& impl = *impl_;
  if (!impl.waiting.Valid() || impl.offerPosted) return;
  impl.offerPosted = true;
  asio::post(impl.core.io, [&impl] {
    impl.offerPosted = false;
    if (!impl.waiting.Valid() || !impl.listening) return;
    const uint32_t g = impl.generation;
    impl.taker.Offered(impl.waiting);
    if (g == impl.generation && !impl.waiting.Valid()) impl.AcceptBatch();
  });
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

}  // namespace tallowmere
