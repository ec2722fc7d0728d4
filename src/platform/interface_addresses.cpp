#include "platform/interface_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tallowmere {

namespace {

/// The literal of `address` (`length` bytes), or "" when the system cannot write it.
std::string Literal(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  // Numeric only: nothing is looked up, and a link-local IPv6 address gets its "%zone".
  if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return text;
}

/// Whether `name` may be a host name: labels of letters, digits, "-" and "_", 1 to 63 bytes
/// each, 253 in all, a final dot allowed.
bool MayBeHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  return label > 0;
}

/// The results of getaddrinfo for `host` with `flags`, as literals; the status it gave.
int Lookup(const std::string& host, int flags, std::vector<std::string>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one result per address, not one per socket type
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) return status;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      addresses.push_back(Literal(entry->ai_addr, entry->ai_addrlen));
    }
  }
  freeaddrinfo(found);
  return 0;
}

}  // namespace

std::vector<std::string> Ipv4FirstOnce(std::vector<std::string> addresses) {
  std::vector<std::string> ordered;
  ordered.reserve(addresses.size());
  for (const bool ipv6 : {false, true}) {
    for (std::string& address : addresses) {
      if (address.empty() || (address.find(':') != std::string::npos) != ipv6) continue;
      if (std::find(ordered.begin(), ordered.end(), address) != ordered.end()) continue;
      ordered.push_back(std::move(address));
    }
  }
  return ordered;
}

AddressList InterfaceAddresses() {
  AddressList list;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    list.error = std::string("the interfaces cannot be read: ") + std::strerror(errno);
    return list;
  }
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0) continue;
    const socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::string literal = Literal(entry->ifa_addr, length);
    if (literal.empty()) continue;
    if (std::find(list.addresses.begin(), list.addresses.end(), literal) == list.addresses.end()) {
      list.addresses.push_back(std::move(literal));
    }
  }
  freeifaddrs(interfaces);
  return list;
}

AddressList ResolveHostAddresses(std::string_view name) {
  AddressList list;
  const std::string host(name);
  std::vector<std::string> addresses;
  // A literal stands for itself and needs no lookup; anything else must look like a name
  // before a name server is asked about it.
  if (name.find('\0') != std::string_view::npos) {
    list.error = "not a host name or IP address";  // the system would read only its first part
    return list;
  }
  int status = Lookup(host, AI_NUMERICHOST, addresses);
  if (status != 0) {
    if (!MayBeHostName(name)) {
      list.error = "not a host name or IP address";
      return list;
    }
    status = Lookup(host, 0, addresses);
  }
  if (status != 0) {
    list.error = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
    return list;
  }
  list.addresses = Ipv4FirstOnce(std::move(addresses));
  if (list.addresses.empty()) list.error = "resolves to no IP address";
  return list;
}

}  // namespace tallowmere
