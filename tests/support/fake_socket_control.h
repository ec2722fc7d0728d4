#pragma once
// A socket control without sockets or clock: tests set states, feed bytes, read what was sent
// and decide when paused handlers resume. It never raises an event by itself: what the real
// control would report, the test reports through the server's handlers.

#include <array>
#include <coroutine>
#include <deque>
#include <string>
#include <vector>

#include "platform/socket_control.h"

namespace tallowmere::testing {

/// Records every operation; nothing leaves the process.
class FakeSocketControl final : public SocketControl {
 public:
  struct Slot {
    bool exists = false;
    int state = sckClosed;
    std::string inbox;     // bytes GetData will hand over
    std::string sent;      // everything SendData and SendFile queued since the last accept
    int fileRanges = 0;    // SendFile calls since the last accept
    std::size_t queued = 0;  // what Queued reports
    int closes = 0;        // Close calls that closed a socket that was not closed
    bool inputEnded = false;  // EndInput since the last accept
    bool moreComing = false;  // what the last EndInput was told
    bool inputHeld = false;   // HoldInput without ResumeInput since
    int resumes = 0;          // ResumeInput calls since the last accept
    bool resumedPending = false;  // what the last ResumeInput was told
    int32_t acceptedRequest = -1;
    std::string peer = "127.0.0.1";
  };

  // SendFile reads the range at once; a range the file no longer holds breaks the connection,
  // as the real control does when its turn comes.
  TALLOWMERE_SOCKET_CONTROL_OPERATIONS;

  /// Resumes the handlers paused so far (not those that pause again meanwhile); their count.
  int RunPumped();
  /// Resumes paused handlers until none is left, at most `limit` rounds; the pumps run.
  int RunAllPumped(int limit = 100000);
  /// Handlers paused right now.
  std::size_t Paused() const { return pumped_.size(); }

  std::array<Slot, SocketControl::kMaxSlot + 1> slots;
  int32_t boundPort = 0;       // last port bound
  std::string boundAddress;    // the address it was bound on ("" for every address)
  bool listening = false;
  int binds = 0;
  int listens = 0;
  int pumps = 0;               // every Pump call
  std::vector<int32_t> refusedPorts;  // ListenerBind fails for these
  bool dualStack = true;       // what DualStackAvailable says
  int offers = 0;              // ListenerOfferAgain calls

 private:
  std::deque<std::coroutine_handle<>> pumped_;
};

}  // namespace tallowmere::testing
