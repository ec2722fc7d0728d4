#pragma once
#include <string_view>

namespace tallowmere {
/// The server's name as it signs its answers.
inline constexpr std::string_view ServerIdentity = "Tallowmere";
}  // namespace tallowmere
