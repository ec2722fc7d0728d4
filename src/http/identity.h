#pragma once
// The name the server gives itself: the Server field of its answers and the footer of its
// listings. Kept in one place, so the two never disagree.
#include <string_view>

namespace tallowmere {
/// The server's name as it signs its answers.
inline constexpr std::string_view ServerIdentity = "Tallowmere";
}  // namespace tallowmere
