#pragma once
// The pool of connection slots: placing a new connection, the socket events other than data
// arrival, the guarded send every answer goes through, and the one-second idle sweep. Never
// reads a request or builds an answer (http/ does), never reaches a socket but by the control.

#include <cstdint>
#include <string_view>

#include "platform/file_body.h"
#include "platform/socket_control.h"
#include "server/server_state.h"

namespace tallowmere {

/// The idle countdown a slot gets from every sign of life.
constexpr int16_t kIdleSeconds = 300;

/// How long a new connection has to send its whole request, however it trickles.
constexpr int16_t kRequestSeconds = 30;

/// When clients wait for a slot, a request that has been arriving for longer than this, slower
/// than kSlowRequestBytesPerSecond on average, is closed for them: a slot held by a trickle is
/// no better spent than an idle one. A usual head arrives whole in well under a second.
constexpr int64_t kSlowRequestGraceMs = 5000;
constexpr int64_t kSlowRequestBytesPerSecond = 256;

/// Places the pending connection `requestID` in the first free slot round the pool; leaves it
/// waiting when every slot is busy.
void sckListener_ConnectionRequest(Server& server, int32_t requestID);

/// Logs the listener's failure and sets it listening again on the port it had.
void sckListener_Error(Server& server);

/// The peer ended before any answer began: the slot's countdown stops and it is free at once.
void www_Close(Server& server, int16_t Index);

/// Logs the slot socket's failure and closes it.
void www_Error(Server& server, int16_t Index);

/// Part of the queue has gone: the countdown starts again.
void www_SendProgress(Server& server, int16_t Index);

/// The queue is empty: the countdown starts again, and an answered connection is closed.
void www_SendComplete(Server& server, int16_t Index);

/// Sends `Data` on slot `Index` when its socket is connected (true); otherwise closes it (false).
bool www_SendData(Server& server, int16_t Index, std::string_view Data);

/// Sends `length` bytes of `body` from 0-based `offset` on slot `Index` when its socket is
/// connected (true); otherwise closes it (false). The guarded send for file content: kept bytes
/// are copied, a held file's leave straight from the file.
bool www_SendBody(Server& server, int16_t Index, const FileBody& body, int64_t offset,
                  int64_t length);

/// The dispatch guard: slot `Index`'s request is complete (or refused) and its answer begins.
/// The request deadline is over; the idle countdown alone governs. With `keep`, the connection
/// stays open for a next request, whose bytes wait unread until this answer has left;
/// otherwise this is the connection's one answer and what it still sends is dropped.
/// `moreComing` (when not kept): the client may still be sending, so the close lingers.
void BeginAnswer(Server& server, int16_t Index, bool keep = false, bool moreComing = false);

/// Whether slot `Index`'s answer has begun, so arriving input is no longer the request.
bool AnswerBegun(const Server& server, int16_t Index);

/// The answer of slot `Index` turns out to need its connection closed after it (it cannot be
/// framed, or must not be kept); said before its head is built, which tells the client so.
void CloseAfterAnswer(Server& server, int16_t Index);

/// Slot `Index`'s answer is all queued: its connection closes once it has left, or, when kept,
/// reads the next request then.
void AnswerSent(Server& server, int16_t Index);

/// A client waits for a slot and every one is busy: closes the connection whose request has been
/// arriving longest below the minimum rate (kSlowRequestGraceMs, kSlowRequestBytesPerSecond); its
/// slot number, 0 when none is that slow.
int16_t CloseSlowestRequest(Server& server);

/// A client waits for a slot and every one is busy: closes the kept connection idle longest
/// (connected, waiting with nothing of its next request); its slot number, 0 when none is idle.
int16_t CloseLongestIdle(Server& server);

/// The idle sweep, once a second: counts connected slots, closes dead and idle ones, and those
/// whose request is not complete by its deadline; then writes the access log's buffered lines.
void tmrSecond_Timer(Server& server);

/// Resets slot `Index`'s record for a newly accepted connection.
void ResetSlot(ConnectionSlot& slot);

}  // namespace tallowmere
