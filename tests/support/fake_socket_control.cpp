/*
 * Stands in for the socket control by keeping every connection as a record in `slots`, which tests
 * fill and inspect directly. A slot must be created before use, and accepted before sends are
 * recorded; calls on an unknown slot do nothing or give a closed, empty answer. Paused handlers of
 * all slots share one queue and resume only through RunPumped or RunAllPumped.
 */
#include "support/fake_socket_control.h"

#include <algorithm>

namespace tallowmere::testing {

namespace {
// Slots count from 1, so element 0 of the array stays unused; checking here keeps a bad index from
// reaching the array.
bool Valid(int16_t Index) { return Index >= 1 && Index <= SocketControl::kMaxSlot; }
}  // namespace

bool FakeSocketControl::ListenerBind(int32_t port, std::string_view address,
                                     std::string& reason) {
  ++binds;
  // A refused bind still counts in `binds` but leaves the last bound port and address as they
  // were.
  if (std::find(refusedPorts.begin(), refusedPorts.end(), port) != refusedPorts.end()) {
    reason = "Address already in use";
    return false;
  }
  boundPort = port;
  boundAddress = address;
  return true;
}

bool FakeSocketControl::ListenerListen(std::string&) {
  ++listens;
  listening = true;
  return true;
}

void FakeSocketControl::ListenerClose() { listening = false; }

bool FakeSocketControl::ListenerListening(int32_t port, std::string_view address) const {
  return listening && port == boundPort && address == boundAddress;
}

bool FakeSocketControl::DualStackAvailable() const { return dualStack; }

void FakeSocketControl::ListenerOfferAgain() { ++offers; }

bool FakeSocketControl::Create(int16_t Index) {
  if (!Valid(Index) || slots[Index].exists) return false;
  slots[Index].exists = true;
  return true;
}

bool FakeSocketControl::Exists(int16_t Index) const { return Valid(Index) && slots[Index].exists; }

// Clears what belongs to the previous connection, so a reused slot starts with empty buffers.
// `closes`, `queued` and `peer` carry over.
void FakeSocketControl::Accept(int16_t Index, int32_t requestID) {
  if (!Exists(Index)) return;
  Slot& slot = slots[Index];
  slot.state = sckConnected;
  slot.acceptedRequest = requestID;
  slot.sent.clear();
  slot.fileRanges = 0;
  slot.inbox.clear();
  slot.inputEnded = false;
  slot.inputHeld = false;
  slot.resumes = 0;
  slot.resumedPending = false;
}

void FakeSocketControl::SendData(int16_t Index, std::string_view Data) {
  if (!Exists(Index) || slots[Index].state != sckConnected) return;
  slots[Index].sent.append(Data);
}

void FakeSocketControl::SendFile(int16_t Index, std::shared_ptr<const ReadOnlyFile> file,
                                 int64_t offset, int64_t length) {
  if (!Exists(Index) || slots[Index].state != sckConnected || !file) return;
  Slot& slot = slots[Index];
  ++slot.fileRanges;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  const int64_t got = file->ReadAt(offset, bytes.data(), length);
  // A short read still delivers what came: with 60 of 100 bytes read, 60 are appended, then the
  // state becomes sckError and later sends are dropped.
  if (got > 0) slot.sent.append(bytes, 0, static_cast<std::size_t>(got));
  if (got != length) slot.state = sckError;
}

void FakeSocketControl::GetData(int16_t Index, std::string& Data) {
  Data.clear();
  // While input is held the caller gets an empty string, and the inbox keeps its bytes until a
  // GetData after ResumeInput.
  if (!Exists(Index) || slots[Index].inputHeld) return;
  Data.swap(slots[Index].inbox);
}

// Unread bytes are dropped and a hold is lifted, so later GetData calls give only what a test adds
// afterwards.
void FakeSocketControl::EndInput(int16_t Index, bool moreComing) {
  if (!Exists(Index)) return;
  slots[Index].inputEnded = true;
  slots[Index].moreComing = moreComing;
  slots[Index].inputHeld = false;
  slots[Index].inbox.clear();
}

void FakeSocketControl::HoldInput(int16_t Index) {
  if (Exists(Index)) slots[Index].inputHeld = true;
}

void FakeSocketControl::ResumeInput(int16_t Index, bool pending) {
  if (!Exists(Index)) return;
  slots[Index].inputHeld = false;
  ++slots[Index].resumes;
  slots[Index].resumedPending = pending;
}

void FakeSocketControl::Close(int16_t Index) {
  if (!Exists(Index)) return;
  // Counts only a change to closed, so a second Close, or one on a slot never accepted, adds
  // nothing.
  if (slots[Index].state != sckClosed) ++slots[Index].closes;
  slots[Index].state = sckClosed;
}

int FakeSocketControl::State(int16_t Index) const {
  return Exists(Index) ? slots[Index].state : sckClosed;
}

std::string FakeSocketControl::RemoteHostIP(int16_t Index) const {
  return Exists(Index) ? slots[Index].peer : std::string();
}

std::size_t FakeSocketControl::Queued(int16_t Index) const {
  return Exists(Index) ? slots[Index].queued : 0;
}

void FakeSocketControl::Pump(int16_t, std::coroutine_handle<> resume) {
  ++pumps;
  pumped_.push_back(resume);
}

int FakeSocketControl::RunPumped() {
  std::deque<std::coroutine_handle<>> ready;
  // Taking the queue out first lets a resumed handler call Pump safely: its handle goes into the
  // emptied queue and waits for the next round.
  ready.swap(pumped_);
  int resumed = 0;
  for (auto handle : ready) {
    handle.resume();
    ++resumed;
  }
  return resumed;
}

// The limit is compared with the handlers resumed so far, and only between rounds. Two handlers
// that keep pausing under a limit of 3 give 2, then 4, and then it stops.
int FakeSocketControl::RunAllPumped(int limit) {
  int resumed = 0;
  while (!pumped_.empty() && resumed < limit) resumed += RunPumped();
  return resumed;
}

}  // namespace tallowmere::testing
