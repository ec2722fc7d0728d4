#include "platform/ip_address.h"

#include <string>
#include <system_error>

#include <asio/ip/address.hpp>

namespace tallowmere {

bool IsIpAddress(std::string_view text) {
  std::error_code ec;
  (void)asio::ip::make_address(std::string(text), ec);  // only whether it parses matters here
  return !ec;
}

}  // namespace tallowmere
