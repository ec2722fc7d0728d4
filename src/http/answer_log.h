#pragma once
// The access log's line for each answer, written into the server's buffered access log. Never
// writes the file itself (the log's flush does) and never alters the answer.

#include <cstdint>
#include <string_view>

#include "http/request_head.h"
#include "server/server_state.h"

namespace tallowmere {

/// The peer of slot `Index` as the access log shows it ("" while the log takes no lines), read
/// from the socket once per connection.
std::string AccessLogPeer(Server& server, int16_t Index);

/// Writes the line of the answer to `request` on slot `Index`, sent to `peer`, when the access
/// log is on: its status code and body bytes come from the slot's record of the answer.
void LogAnswer(Server& server, int16_t Index, std::string_view peer, const RequestHead& request);

}  // namespace tallowmere
