#include "platform/socket_adoption.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tallowmere {

namespace {

using asio::ip::tcp;

#if ASIO_VERSION >= 101200 && ASIO_VERSION < 103000 && !defined(ASIO_HAS_IOCP) && \
    !defined(ASIO_HAS_IO_URING_AS_DEFAULT)
/// Reaches the socket's state flags, which Asio keeps for its own use. Naming the member through
/// a derived class is what C++ allows for a protected member; the object itself is never cast.
struct SocketState : tcp::socket {
  static asio::detail::socket_ops::state_type& Of(tcp::socket& socket) {
    return (socket.*(&SocketState::impl_)).get_implementation().state_;
  }
};

/// Tells Asio what accept4 already made true: the descriptor is non-blocking, and it is this
/// process's own, never a duplicate, so closing it leaves the epoll set by itself (one system
/// call fewer per connection).
void MarkFreshNonBlocking(tcp::socket& socket, std::error_code&) {
  namespace ops = asio::detail::socket_ops;
  ops::state_type& state = SocketState::Of(socket);
  state = static_cast<ops::state_type>((state | ops::non_blocking) & ~ops::possible_dup);
}
#else
/// Another Asio keeps its state differently: the public way costs one ioctl.
void MarkFreshNonBlocking(tcp::socket& socket, std::error_code& ec) { socket.non_blocking(true, ec); }
#endif

}  // namespace

bool AdoptAccepted(tcp::socket& socket, AcceptedConnection&& connection, AcceptedConnection& peer) {
  const void* address = connection.Address();
  const std::size_t length = connection.AddressLength();
  const bool v6 = length >= sizeof(sa_family_t) &&
                  static_cast<const sockaddr*>(address)->sa_family == AF_INET6;
  const int fd = connection.Release();
  peer = AcceptedConnection(-1, address, length);
  std::error_code ec;
  socket.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);  // not adopted: nobody else will ever close it
    return false;
  }
  MarkFreshNonBlocking(socket, ec);
  return !ec;
}

}  // namespace tallowmere
