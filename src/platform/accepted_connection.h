#pragma once
// A connection the listener has accepted and no transport has taken yet: its descriptor (already
// non-blocking and close-on-exec), the client's address, and whether it came to the HTTPS port. Closes the descriptor unless a
// transport takes it, so a connection dropped on the way is never leaked.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallowmere {

/// One accepted connection, owned until a transport takes it.
class AcceptedConnection {
 public:
  AcceptedConnection() = default;
  /// Takes `fd`, whose client's socket address is the `length` bytes at `address`.
  AcceptedConnection(int fd, const void* address, std::size_t length) noexcept;
  ~AcceptedConnection();
  AcceptedConnection(AcceptedConnection&& other) noexcept;
  AcceptedConnection& operator=(AcceptedConnection&& other) noexcept;
  AcceptedConnection(const AcceptedConnection&) = delete;
  AcceptedConnection& operator=(const AcceptedConnection&) = delete;

  /// Whether it holds a connection.
  bool Valid() const noexcept { return fd_ >= 0; }
  /// Hands the descriptor over; it is the caller's to close from now on.
  int Release() noexcept;
  /// The client's socket address, as the accept gave it.
  const void* Address() const noexcept { return address_; }
  std::size_t AddressLength() const noexcept { return length_; }
  /// Marks it as accepted on the HTTPS port, so whichever loop takes it serves it over TLS.
  void MarkSecure() noexcept { secure_ = true; }
  /// Whether it came to the HTTPS port.
  bool Secure() const noexcept { return secure_; }

 private:
  void Close() noexcept;

  int fd_ = -1;
  alignas(8) unsigned char address_[128] = {};  // a sockaddr_storage's worth
  std::size_t length_ = 0;
  bool secure_ = false;
};

/// The client's address of a socket address as text: an IPv4 client of a dual-stack listener as
/// plain IPv4 ("127.0.0.1", never "::ffff:127.0.0.1").
std::string AddressText(const void* address, std::size_t length);

}  // namespace tallowmere
