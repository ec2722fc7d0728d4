#pragma once
// The pool of connection slots: placing a new connection, the socket events other than data
// arrival, the guarded send every answer goes through, and the one-second idle sweep.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/socket_control.h"
#include "server/server_state.h"

namespace tallowmere {

/// The idle countdown a slot gets from every sign of life.
constexpr int16_t kIdleSeconds = 300;

/// Places the pending connection `requestID` in the first free slot round the pool; leaves it
/// waiting when every slot is busy.
void sckListener_ConnectionRequest(Server& server, int32_t requestID);

/// Logs the listener's failure and sets it listening again on the port it had.
void sckListener_Error(Server& server);

/// The peer has closed: the slot's countdown stops; the sweep closes the socket.
void www_Close(Server& server, int16_t Index);

/// Logs the slot socket's failure and closes it.
void www_Error(Server& server, int16_t Index);

/// Part of the queue has gone: the countdown starts again.
void www_SendProgress(Server& server, int16_t Index);

/// The queue is empty: the countdown starts again, and an answered connection is closed.
void www_SendComplete(Server& server, int16_t Index);

/// Sends `Data` on slot `Index` when its socket is connected (true); otherwise closes it (false).
bool www_SendData(Server& server, int16_t Index, std::string_view Data);

/// Sends `length` bytes of `file` from `offset` on slot `Index` when its socket is connected
/// (true); otherwise closes it (false). The guarded send for file content.
bool www_SendFileData(Server& server, int16_t Index, std::shared_ptr<const ReadOnlyFile> file,
                      int64_t offset, int64_t length);

/// The idle sweep, once a second: counts connected slots, closes dead and idle ones.
void tmrSecond_Timer(Server& server);

/// Resets slot `Index`'s record for a newly accepted connection.
void ResetSlot(ConnectionSlot& slot);

}  // namespace tallowmere
