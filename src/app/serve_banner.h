#pragma once
// Where a served folder can be reached, for the lines the server prints when it starts: the
// machine's own name first, then every address another machine may use. Pure: the addresses
// come in as text, from the bind setting and the machine's interfaces.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallowmere {

/// The URLs to print for a listener on `bound` and `port`, in the order to print them.
/// `bound` holds what the listener is on: nothing or "0.0.0.0" for every IPv4 address, "::" for
/// every address of both families (one dual-stack socket), else the IP literals listened on (one
/// for an address given to --bind, each address a host name resolved to). `interfaces` holds the
/// machine's addresses as literals (interface_addresses.h). 127.0.0.1 and ::1 are shown once, as
/// "localhost", first; every other address follows in the order given, IPv6 in brackets with a
/// zone written %25, no address twice. A link-local IPv6 address of an interface is left out
/// (it works only with its zone, which browsers do not take); one listened on by name is shown.
std::vector<std::string> ServeUrls(std::span<const std::string> bound, int32_t port,
                                   std::span<const std::string> interfaces, bool https = false);

}  // namespace tallowmere
