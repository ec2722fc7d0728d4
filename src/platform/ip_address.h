#pragma once
// IP addresses written as text, as the listener is given them.

#include <string_view>

namespace tallowmere {

/// Whether `text` is an IPv4 address in dotted form or an IPv6 address, as the listener binds.
bool IsIpAddress(std::string_view text);

}  // namespace tallowmere
