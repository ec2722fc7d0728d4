#include "platform/accepted_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tallowmere {

namespace {

#if ASIO_VERSION >= 101200 && ASIO_VERSION < 103000 && !defined(ASIO_HAS_IOCP) && \
    !defined(ASIO_HAS_IO_URING_AS_DEFAULT)
/// Reaches the socket's state flags, which Asio keeps for its own use. Naming the member through
/// a derived class is what C++ allows for a protected member; the object itself is never cast.
struct SocketState : asio::ip::tcp::socket {
  static asio::detail::socket_ops::state_type& Of(asio::ip::tcp::socket& socket) {
    return (socket.*(&SocketState::impl_)).get_implementation().state_;
  }
};

/// Tells Asio what accept4 already made true: the descriptor is non-blocking (so reads and
/// writes never set it again, and a write that would block reports it instead of waiting), and
/// it is this process's own, never a duplicate, so closing it leaves the epoll set by itself.
void MarkFreshNonBlocking(asio::ip::tcp::socket& socket, std::error_code&) {
  namespace ops = asio::detail::socket_ops;
  ops::state_type& state = SocketState::Of(socket);
  state = static_cast<ops::state_type>((state | ops::non_blocking) & ~ops::possible_dup);
}
#else
/// Another Asio keeps its state differently: the public way costs one ioctl.
void MarkFreshNonBlocking(asio::ip::tcp::socket& socket, std::error_code& ec) {
  socket.non_blocking(true, ec);
}
#endif

}  // namespace

void AcceptNonBlocking(asio::ip::tcp::acceptor& listener, asio::ip::tcp::socket& peer,
                       asio::ip::tcp::endpoint& remote, std::error_code& ec) {
  ec.clear();
  socklen_t length = static_cast<socklen_t>(remote.capacity());
  int fd = -1;
  do {
    fd = ::accept4(listener.native_handle(), remote.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec = std::error_code(errno, asio::error::get_system_category());
    return;
  }
  remote.resize(length);
  peer.assign(remote.protocol(), fd, ec);  // v4 or v6, as the listener is
  if (ec) {
    ::close(fd);  // not adopted: nobody else will ever close it
    return;
  }
  MarkFreshNonBlocking(peer, ec);
}

}  // namespace tallowmere
