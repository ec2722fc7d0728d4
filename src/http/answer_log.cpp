/*
 * Turns an answer into an access log entry, keeping the costlier texts between calls: the peer per
 * slot, the time stamp per second.
 */
#include "http/answer_log.h"

#include <string>

#include "http/access_log_line.h"
#include "platform/local_clock.h"

namespace tallowmere {

namespace {

/// The Combined time stamp of the current second, made once per second rather than per line.
std::string_view StampNow() {
  static int64_t second = -1;
  static std::string stamp;
  const int64_t now = NowUnixSeconds();
  if (now != second) {
    stamp = CombinedTimeStamp(LocalPartsAt(now));
    second = now;
  }
  return stamp;
}

}  // namespace

std::string AccessLogPeer(Server& server, int16_t Index) {
  if (!server.Access.Taking()) return std::string();
  std::string& peer = server.Slots[Index].Peer;
  // An empty Peer stands for not yet read, so a lookup that gives "" is tried again on the next
  // call.
  if (peer.empty()) peer = server.www.RemoteHostIP(Index);
  return peer;
}

void LogAnswer(Server& server, int16_t Index, std::string_view peer, const RequestHead& request) {
  if (!server.Access.Taking()) return;
  // SendHead, SendBody and SendRawPage fill Status and BodyBytes, so a call made before them would
  // miss this answer's numbers.
  const ConnectionSlot& slot = server.Slots[Index];
  const AccessLogEntry entry{peer, StampNow(), request.line, slot.Status, slot.BodyBytes,
                             request.referer, request.userAgent};
  server.Access.AppendWith([&entry](std::string& buffer) { AppendAccessLogLine(buffer, entry); });
}

}  // namespace tallowmere
