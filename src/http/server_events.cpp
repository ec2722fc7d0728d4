/*
 * Hands each socket event to the free function of the same name and drops it while no server is
 * attached. Send byte counts and error details stop here, and the handlers get just the slot or
 * request they concern.
 */
#include "http/server_events.h"

#include "connections/slot_events.h"
#include "http/request_intake.h"

namespace tallowmere {

namespace {
bool ValidSlot(int16_t Index) { return Index >= 1 && Index <= SocketControl::kMaxSlot; }
}  // namespace

void ServerEvents::sckListener_ConnectionRequest(int32_t requestID) {
  if (server_) tallowmere::sckListener_ConnectionRequest(*server_, requestID);
}

void ServerEvents::sckListener_Error(const SocketError&) {
  if (server_) tallowmere::sckListener_Error(*server_);
}

void ServerEvents::www_DataArrival(int16_t Index, int32_t bytesTotal) {
  // Slots run from 1 to kMaxSlot, so an index of 0 or kMaxSlot + 1 starts no coroutine.
  if (server_ && ValidSlot(Index))
    server_->Handlers.Spawn(tallowmere::www_DataArrival(*server_, Index, bytesTotal));
}

void ServerEvents::www_SendProgress(int16_t Index, int32_t, int32_t) {
  if (server_) tallowmere::www_SendProgress(*server_, Index);
}

void ServerEvents::www_SendComplete(int16_t Index) {
  if (server_) tallowmere::www_SendComplete(*server_, Index);
}

void ServerEvents::www_Close(int16_t Index) {
  if (server_) tallowmere::www_Close(*server_, Index);
}

void ServerEvents::www_Error(int16_t Index, const SocketError&) {
  if (server_) tallowmere::www_Error(*server_, Index);
}

}  // namespace tallowmere
