#pragma once
// The options of a Connection field ("keep-alive", "close, Upgrade"): what a request or a
// configured answer says of its connection. Pure: never allocates, never fails on any text.

#include <string_view>

namespace tallowmere {

/// The two options the server reads; any other is ignored.
struct ConnectionOptions {
  bool close = false;      // the connection ends after this message
  bool keepAlive = false;  // an HTTP/1.0 peer asks to keep it

  bool operator==(const ConnectionOptions&) const = default;
};

/// The options of the comma-separated list `value`, each matched without regard to case and
/// to the blanks and tabs around it.
ConnectionOptions ReadConnectionOptions(std::string_view value) noexcept;

}  // namespace tallowmere
