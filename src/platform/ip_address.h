#pragma once
// IP addresses written as text, as the listener and the command line are given them. Only
// parses: never resolves a name, never opens a socket.

#include <string_view>

namespace tallowmere {

/// Whether `text` is an IPv4 address in dotted form or an IPv6 address, as the listener binds.
bool IsIpAddress(std::string_view text);

}  // namespace tallowmere
