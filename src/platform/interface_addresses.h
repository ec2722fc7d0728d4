#pragma once
// The machine's own IP addresses, and the addresses a host name given to --bind stands for, as
// literals a listener can bind and a banner can print. Asks the system; never opens a socket.

#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {

/// Addresses as literals ("192.168.1.20", "2001:db8::1", "fe80::1%eth0"), or why there are none.
struct AddressList {
  std::vector<std::string> addresses;
  std::string error;  // "" when the addresses could be read; else one line saying why not
};

/// The IPv4 and IPv6 addresses of the interfaces that are up and running, in the order the
/// system lists them, each once. A link-local IPv6 address carries its zone.
AddressList InterfaceAddresses();

/// The addresses `name` resolves to (a host name such as "localhost", or an IP literal, which
/// stands for itself): IPv4 first, each once. A text that is no host name (a blank, an empty
/// label, a label over 63 bytes, a name over 253) is refused before any lookup; a name that does
/// not resolve gives the resolver's reason.
AddressList ResolveHostAddresses(std::string_view name);

/// `addresses` with the IPv4 ones first, each family in its own order, and every address after
/// its first time left out: the order ResolveHostAddresses gives.
std::vector<std::string> Ipv4FirstOnce(std::vector<std::string> addresses);

}  // namespace tallowmere
