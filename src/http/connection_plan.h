#pragma once
// Whether one answer leaves its connection open for another request, and in which protocol
// version it is written: the rules of persistent connections, from the request alone. Pure:
// never looks at the socket.

#include <cstdint>

#include "http/request_head.h"

namespace tallowmere {

/// The most requests one connection serves; the last one's answer closes it.
constexpr int32_t kMaxRequestsPerConnection = 1000;

/// What an answer is to do with its connection.
struct ConnectionPlan {
  bool http11 = false;  // answered "HTTP/1.1"
  bool keep = false;    // the connection stays open for the next request
  bool secure = false;  // it came over TLS (told by the transport, not the request)

  bool operator==(const ConnectionPlan&) const = default;
};

/// Whether `request` says a body follows its head (a Content-Length above 0, or any
/// Transfer-Encoding), as far as its fields were read.
bool AnnouncesBody(const RequestHead& request) noexcept;

/// The plan for `request`, the `number`th (from 1) on its connection, when persistent
/// connections are on (`persistent`); without them every request is answered HTTP/1.0 and
/// closes, as it always was. An HTTP/1.1 request is answered HTTP/1.1 and keeps its connection
/// unless it says "close"; an HTTP/1.0 one keeps it only when it says "keep-alive"; any other
/// version (or none) closes. A request that announces a body closes too: the body would be read
/// as the next request.
ConnectionPlan PlanConnection(const RequestHead& request, bool persistent, int32_t number);

}  // namespace tallowmere
