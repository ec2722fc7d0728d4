#pragma once
// Routes the socket control's events to the server's handlers; a data arrival starts the
// request handler as a coroutine of its own. Never handles an event itself.

#include "platform/socket_control.h"
#include "server/server_state.h"

namespace tallowmere {

/// The server's side of the socket control.
class ServerEvents final : public SocketEvents {
 public:
  /// The server the events go to; set once it exists (it needs the control to be built).
  void Attach(Server& server) { server_ = &server; }

  void sckListener_ConnectionRequest(int32_t requestID) override;
  void sckListener_Error(const SocketError& error) override;
  void www_DataArrival(int16_t Index, int32_t bytesTotal) override;
  void www_SendProgress(int16_t Index, int32_t bytesSent, int32_t bytesRemaining) override;
  void www_SendComplete(int16_t Index) override;
  void www_Close(int16_t Index) override;
  void www_Error(int16_t Index, const SocketError& error) override;

 private:
  Server* server_ = nullptr;
};

}  // namespace tallowmere
