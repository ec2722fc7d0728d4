/*
 * Routes each slot operation by index to that slot's connection socket and each listener operation
 * to the one listener. Create must come before any other use of a slot: until then sends, closes
 * and the like are silently ignored, and queries give closed, empty or zero. Slots stay in place
 * once made, and all of them work through one shared state built on the same loop and listener.
 */
#include "platform/socket_control_asio.h"

#include <utility>

namespace tallowmere {

namespace {
/// Where the listener binds when no address is given: every local IPv4 address.
constexpr std::string_view kAnyAddress = "0.0.0.0";
}  // namespace

// `shared_` is built from `listener_`, so the listener must stay declared before it. `slots_` is
// declared after both, so the slots, which are made with `shared_`, are destroyed first.
SocketControlAsio::SocketControlAsio(asio::io_context& io, SocketEvents& events)
    : io_(io), listener_(io, events), shared_(io, events, listener_) {}

// Runs while every member is still alive, so the closes can still reach the listener and the
// shared state.
SocketControlAsio::~SocketControlAsio() { CloseAll(); }

ConnectionSocket* SocketControlAsio::Find(int16_t Index) const {
  // Checked before the cast, which would turn -1 into a huge index. Element 0 is never used, and
  // 1023 is the last of the 1024.
  if (Index < 1 || Index > kMaxSlot) return nullptr;
  return slots_[static_cast<std::size_t>(Index)].get();
}

bool SocketControlAsio::ListenerBind(int32_t port, std::string_view address, std::string& reason) {
  return listener_.Bind(address.empty() ? kAnyAddress : address, port, reason);
}

bool SocketControlAsio::ListenerListen(std::string& reason) { return listener_.Listen(reason); }

void SocketControlAsio::ListenerClose() { listener_.Close(); }

bool SocketControlAsio::ListenerListening(int32_t port, std::string_view address) const {
  // Puts in the same default as ListenerBind, so a listener bound with an empty address is also
  // found with one.
  return listener_.Listening(address.empty() ? kAnyAddress : address, port);
}

void SocketControlAsio::ListenerOfferAgain() { listener_.OfferAgainSoon(); }

bool SocketControlAsio::DualStackAvailable() const { return Listener::DualStackAvailable(); }

bool SocketControlAsio::Create(int16_t Index) {
  if (Index < 1 || Index > kMaxSlot) return false;
  auto& slot = slots_[static_cast<std::size_t>(Index)];
  // A second Create must not replace the object, which may hold a live connection.
  if (slot) return false;
  slot = std::make_unique<ConnectionSocket>(shared_, Index);
  // As many closers may linger as there are slots: the connections closed in one sweep of them.
  shared_.lingering.SetBudget(static_cast<std::size_t>(++created_));
  // A pool that grows places the connection waiting for a slot at once.
  listener_.OfferAgainSoon();
  return true;
}

bool SocketControlAsio::Exists(int16_t Index) const { return Find(Index) != nullptr; }

void SocketControlAsio::Accept(int16_t Index, int32_t requestID) {
  if (ConnectionSocket* slot = Find(Index)) slot->Accept(requestID);
}

void SocketControlAsio::SendData(int16_t Index, std::string_view Data) {
  if (ConnectionSocket* slot = Find(Index)) slot->Send(Data);
}

void SocketControlAsio::SendFile(int16_t Index, std::shared_ptr<const ReadOnlyFile> file,
                                 int64_t offset, int64_t length) {
  if (ConnectionSocket* slot = Find(Index)) slot->SendFile(std::move(file), offset, length);
}

void SocketControlAsio::GetData(int16_t Index, std::string& Data) {
  // Cleared first, so a missing slot leaves no bytes of an earlier call in `Data`.
  Data.clear();
  if (ConnectionSocket* slot = Find(Index)) slot->GetData(Data);
}

void SocketControlAsio::EndInput(int16_t Index, bool moreComing) {
  if (ConnectionSocket* slot = Find(Index)) slot->EndInput(moreComing);
}

void SocketControlAsio::HoldInput(int16_t Index) {
  if (ConnectionSocket* slot = Find(Index)) slot->HoldInput();
}

void SocketControlAsio::ResumeInput(int16_t Index, bool pending) {
  if (ConnectionSocket* slot = Find(Index)) slot->ResumeInput(pending);
}

void SocketControlAsio::Close(int16_t Index) {
  if (ConnectionSocket* slot = Find(Index)) slot->Close();
}

int SocketControlAsio::State(int16_t Index) const {
  const ConnectionSocket* slot = Find(Index);
  return slot ? slot->State() : sckClosed;
}

std::string SocketControlAsio::RemoteHostIP(int16_t Index) const {
  const ConnectionSocket* slot = Find(Index);
  return slot ? slot->RemoteHostIP() : std::string();
}

std::size_t SocketControlAsio::Queued(int16_t Index) const {
  const ConnectionSocket* slot = Find(Index);
  return slot ? slot->Queued() : 0;
}

void SocketControlAsio::Pump(int16_t Index, std::coroutine_handle<> resume) {
  if (ConnectionSocket* slot = Find(Index)) {
    slot->Pump(resume);
    return;
  }
  // With no slot to wait on, the handler must still be resumed or it would stay paused for good.
  // It is posted because EventPump calls this while the coroutine is suspending, and a direct
  // resume would run it nested inside that call.
  asio::post(io_, [resume] { resume.resume(); });
}

void SocketControlAsio::CloseAll() {
  listener_.Close();
  // The slots are closed but not removed, so Exists still answers true afterwards. The destructor
  // repeats all this after an explicit stop.
  for (auto& slot : slots_)
    if (slot) slot->CloseNow();
  shared_.lingering.CloseAll();
}

}  // namespace tallowmere
