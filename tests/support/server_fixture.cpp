/*
 * Drives a loaded server through its own event handlers, with fake sockets in place of real ones.
 * Exchange chains the steps: connect, deliver the bytes, drain the paused handlers, report the
 * send as complete, then read what the slot sent.
 */
#include "support/server_fixture.h"

#include "connections/slot_events.h"
#include "http/request_intake.h"
#include "server/load_defaults.h"

namespace tallowmere::testing {

ServerFixture::ServerFixture() {
  folder.WriteStandardOptions();
  server = std::make_unique<Server>(sockets);
  Form_Load(*server);
}

int16_t ServerFixture::Connect(const std::string& peer) {
  const int32_t request = nextRequest++;
  for (auto& slot : sockets.slots) slot.peer = peer;
  sckListener_ConnectionRequest(*server, request);
  // The request number is new for each call, so it finds the slot that accepted it; 0 means none
  // did.
  for (int16_t i = 1; i <= SocketControl::kMaxSlot; ++i)
    if (sockets.slots[i].acceptedRequest == request) return i;
  return 0;
}

void ServerFixture::Arrive(int16_t Index, std::string_view bytes) {
  sockets.slots[Index].inbox.append(bytes);
  server->Handlers.Spawn(www_DataArrival(*server, Index, static_cast<int32_t>(bytes.size())));
}

std::string ServerFixture::Exchange(std::string_view request) {
  const int16_t Index = Connect();
  Arrive(Index, request);
  Drain();
  // The queue drains at once here; an answered connection closes and frees its slot.
  www_SendComplete(*server, Index);
  return sockets.slots[Index].sent;
}

}  // namespace tallowmere::testing
