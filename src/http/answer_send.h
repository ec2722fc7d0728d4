#pragma once
// The sends every answer shares: its head with its status, its body counted (chunked when the
// connection needs it), a configured raw page, and its end. Never writes a socket but through the
// guarded send. What the access log tells of an answer, and its framing, are decided here.

#include <cstdint>
#include <string_view>

#include "http/answer_head.h"
#include "server/server_state.h"

namespace tallowmere {

/// How the answer on slot `Index` frames itself, as its request decided.
Framing FramingOf(const Server& server, int16_t Index);

/// Sends the head of slot `Index`'s answer, whose status code is `status`.
void SendHead(Server& server, int16_t Index, std::string_view head, int status);

/// Sends a piece of slot `Index`'s answer body: in a chunk of its own when the answer is
/// chunked (an empty piece then sends nothing, since an empty chunk would end the body).
void SendBody(Server& server, int16_t Index, std::string_view piece);

/// Sends a configured raw answer (400.dat, 404.dat) on slot `Index`, only its head for a HEAD
/// request. The connection stays only when the page frames itself and does not close.
void SendRawPage(Server& server, int16_t Index, std::string_view page, bool headOnly);

/// Slot `Index`'s answer is all queued: a chunked body gets its last chunk; then the
/// connection closes once it has left, or, when kept, reads the next request.
void EndAnswer(Server& server, int16_t Index);

}  // namespace tallowmere
