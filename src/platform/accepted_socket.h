#pragma once
// Taking a connection off the listener with as few system calls as the system allows. Never
// blocks, and never hands over a descriptor that is blocking or inherited by a child.

#include <system_error>

#include <asio.hpp>

// accept4 hands over a descriptor that is already non-blocking and close-on-exec, and the socket
// object is told so, which spares the ioctl Asio would otherwise make before the first read and
// the epoll deregistration it makes before closing a descriptor it did not open itself.

namespace tallowmere {

/// Accepts one waiting connection from `listener` into the closed socket `peer` and writes the
/// client's address to `remote`. Fails with would_block when no connection waits.
void AcceptNonBlocking(asio::ip::tcp::acceptor& listener, asio::ip::tcp::socket& peer,
                       asio::ip::tcp::endpoint& remote, std::error_code& ec);

}  // namespace tallowmere
