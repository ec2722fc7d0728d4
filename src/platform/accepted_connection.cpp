/*
 * Owns one accepted socket descriptor along with its address bytes, and turns such bytes into
 * text. Moving or releasing leaves -1 behind and closing skips a negative descriptor, so one
 * object at a time is responsible for the close.
 */
#include "platform/accepted_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tallowmere {

// A longer address is cut to the buffer's size, so the copy cannot overrun it.
AcceptedConnection::AcceptedConnection(int fd, const void* address, std::size_t length) noexcept
    : fd_(fd), length_(std::min(length, sizeof address_)) {
  std::memcpy(address_, address, length_);
}

AcceptedConnection::~AcceptedConnection() { Close(); }

AcceptedConnection::AcceptedConnection(AcceptedConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), length_(other.length_), secure_(other.secure_) {
  std::memcpy(address_, other.address_, sizeof address_);
}

AcceptedConnection& AcceptedConnection::operator=(AcceptedConnection&& other) noexcept {
  // Without this test a self-move would close the descriptor it should keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    length_ = other.length_;
    secure_ = other.secure_;
    std::memcpy(address_, other.address_, sizeof address_);
  }
  return *this;
}

// The caller must close the result; the destructor then finds -1 and does nothing.
int AcceptedConnection::Release() noexcept { return std::exchange(fd_, -1); }

void AcceptedConnection::Close() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);  // never used: nothing was sent that a failed close could lose
  fd_ = -1;
}

namespace {

/// "a.b.c.d" for the four bytes at `bytes`, made here: the library's form goes through a
/// formatted print, which costs more than the rest of an access-log line.
std::string Ipv4Text(const unsigned char* bytes) {
  char text[16];
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text[length++] = '.';
    const unsigned value = bytes[i];
    if (value >= 100) text[length++] = static_cast<char>('0' + value / 100);
    // The tens digit of 105 is 105 / 10 % 10 = 0 and is still written, while 7 skips both tests
    // and gives "7".
    if (value >= 10) text[length++] = static_cast<char>('0' + value / 10 % 10);
    text[length++] = static_cast<char>('0' + value % 10);
  }
  return std::string(text, length);
}

}  // namespace

std::string AddressText(const void* address, std::size_t length) {
  if (length < sizeof(sa_family_t)) return std::string();
  // Copying into zeroed storage gives the casts below proper alignment, and bytes missing from a
  // short address read as zero.
  sockaddr_storage storage{};
  std::memcpy(&storage, address, std::min(length, sizeof storage));
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    return Ipv4Text(reinterpret_cast<const unsigned char*>(&v4.sin_addr));
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    // An IPv4 peer on an IPv6 socket appears as ::ffff:a.b.c.d; its address is the last 4 of 16
    // bytes, hence offset 12.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return Ipv4Text(v6.sin6_addr.s6_addr + 12);
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return std::string();
    return text;
  }
  return std::string();
}

}  // namespace tallowmere
