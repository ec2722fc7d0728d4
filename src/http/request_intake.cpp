#include "http/request_intake.h"

#include <string>
#include <string_view>

#include "connections/slot_events.h"
#include "http/field_syntax.h"
#include "http/request_head.h"
#include "http/request_text.h"
#include "http/answer_head.h"
#include "http/answer_log.h"
#include "http/answer_send.h"
#include "http/connection_plan.h"
#include "http/target_resolution.h"
#include "platform/local_clock.h"
#include "site/built_in_icons.h"
#include "server/load_defaults.h"

namespace tallowmere {

namespace {

constexpr std::string_view kIconPrefix = "/?WS=";
constexpr std::string_view kIconFolder = "OPTIONS\\IconS\\";
/// How many characters an icon name may have: those from the tenth to the 9999th of a GET.
constexpr std::size_t kMaxIconName = 9990;
constexpr std::string_view kReloaded = "RELOAD COMPLETE.";

/// Only a plain file name may reach the icon folder.
bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/*?\0", 5)) == std::string_view::npos;
}

/// The icon answer; `nameStart` is where the name begins in `request`, right after the prefix.
void SendIcon(Server& server, int16_t Index, std::string_view request, std::size_t nameStart,
              bool headOnly) {
  // The name runs to the first blank, and past the line end when there is none.
  std::string name;
  for (std::size_t i = nameStart; i < request.size() && i < nameStart + kMaxIconName &&
                                  request[i] != ' ';
       ++i)
    name.push_back(request[i]);
  std::string icon;
  if (PlainFileName(name)) {
    icon = server.BuiltInIcons ? std::string(BuiltInIcon(name))
                               : ReadWholeFile(std::string(kIconFolder) + name);
  }
  SendHead(server, Index, IconHead(FramingOf(server, Index), static_cast<int64_t>(icon.size())),
           200);
  if (!headOnly) SendBody(server, Index, icon);
}

/// Drops the empty lines a client may send between requests on a kept connection.
void SkipEmptyLines(ConnectionSlot& slot) {
  std::size_t skip = 0;
  while (skip < slot.Request.size()) {
    if (slot.Request[skip] == '\n') {
      ++skip;
    } else if (slot.Request.compare(skip, 2, "\r\n") == 0) {
      skip += 2;
    } else {
      break;
    }
  }
  if (skip == 0) return;
  slot.Request.erase(0, skip);
  slot.RequestScanned = 0;
}

}  // namespace

Task www_DataArrival(Server& server, int16_t Index, int32_t /*bytesTotal*/) {
  ConnectionSlot& slot = server.Slots[Index];
  // The socket swaps its bytes for this buffer and keeps the buffer for its next read, so one
  // that has grown goes round instead of a new one per arrival. It is used only before the first
  // pause, so handlers never share it.
  static std::string arrived;
  server.www.GetData(Index, arrived);
  // What comes after the request of a connection's last answer is dropped, and is no sign of
  // life; a kept connection's next request waits unread until the answer has left.
  if (AnswerBegun(server, Index)) co_return;
  slot.IdleSeconds = kIdleSeconds;
  // A kept connection that idled: its next request begins to arrive now.
  if (slot.IdleSince != 0) slot.RequestSince = SteadyMilliseconds();
  slot.IdleSince = 0;

  // With persistent connections a text may hold several requests, and what follows the first
  // waits for the next answer; without them a text is one request and what follows it is dropped.
  // Either way a request ends at its first empty line.
  const bool persistent = server.Http.KeepAliveSeconds > 0;
  bool spilled = false;  // bytes arrived past what the text keeps
  if (persistent) {
    // Bounded without a cut: input reaches here one read at a time and stops once a request is
    // complete, and a text whose first request has not ended by the length limit is refused.
    if (slot.Request.empty()) {
      slot.Request.swap(arrived);  // the usual arrival, a request alone: taken without a copy
    } else {
      slot.Request.append(arrived);
    }
    if (slot.Requests > 0) SkipEmptyLines(slot);
  } else {
    // Past the length limit the text is bad whatever follows, so the rest need not be kept.
    const std::size_t room =
        slot.Request.size() > kMaxRequestLength ? 0 : kMaxRequestLength + 1 - slot.Request.size();
    spilled = arrived.size() > room;
    slot.Request.append(arrived, 0, room);
  }
  std::size_t end = RequestHeadEnd(slot.Request, slot.RequestScanned);
  if (end == std::string::npos) slot.RequestScanned = slot.Request.size();

  const std::string& text = slot.Request;
  // A text the server cannot read for sure is refused: where it ends is not known, so nothing
  // after it can be read as another request, and the connection closes after the 400 page.
  const auto refuse = [&](std::optional<RequestMethod> method) {
    BeginAnswer(server, Index, false, true);
    slot.Persistent = persistent;
    const std::string peer = AccessLogPeer(server, Index);
    SendRawPage(server, Index, server.Page400, method == RequestMethod::Head);
    slot.Phase = kPhaseOnePiece;
    EndAnswer(server, Index);
    if (server.Access.Taking()) LogAnswer(server, Index, peer, RequestHead(text));
  };
  // Four characters cannot yet tell GET from HEAD from anything else, so they are not judged.
  if (text.size() > 4) {
    const std::optional<RequestMethod> method = MethodOf(text);
    const std::size_t length = end == std::string::npos ? text.size() : end;
    if (!method || length > kMaxRequestLength) {
      refuse(method);
      co_return;
    }
  }
  if (end == std::string::npos) co_return;

  // Read once: resolution, the answers and the logs all read this value. On a kept connection
  // the text after it is the next request's beginning.
  const RequestHead request(std::string_view(text).substr(0, end),
                            persistent || server.Access.Taking());
  if (!FieldLinesSound(request.Text().substr(0, request.end))) {
    refuse(request.method);
    co_return;
  }
  // Bytes after the request on a connection that ends with this answer: the client may still be
  // sending, so its close must not cut them off with a reset.
  const bool more = text.size() > end || spilled || AnnouncesBody(request);
  if (persistent) {
    slot.Request.erase(0, end);
    slot.RequestScanned = 0;
  }
  ++slot.Requests;
  const ConnectionPlan plan = PlanConnection(request, persistent, slot.Requests);
  slot.Persistent = persistent;
  slot.Http11 = plan.http11;
  BeginAnswer(server, Index, plan.keep, !plan.keep && more);
  // Read now: once the answer pauses, the slot may pass to another connection.
  const std::string peer = AccessLogPeer(server, Index);

  const std::string_view own = request.Text();
  const std::size_t target = request.targetStart;
  // An empty reload prefix switches the reload request off; a HEAD request never reloads.
  const std::string& reload = server.ReloadString;
  if (!request.HeadOnly() && !reload.empty() && own.size() >= target + reload.size() &&
      own.compare(target, reload.size(), reload) == 0) {
    LoadDefaults(server);
    // Every reload reaches the server afresh; nothing about its connection is worth keeping.
    CloseAfterAnswer(server, Index);
    SendHead(server, Index,
             ReloadHead(FramingOf(server, Index), static_cast<int64_t>(kReloaded.size())), 200);
    SendBody(server, Index, kReloaded);
    slot.Phase = kPhaseReload;
    EndAnswer(server, Index);
  } else if (own.size() >= target + kIconPrefix.size() &&
             own.compare(target, kIconPrefix.size(), kIconPrefix) == 0) {
    SendIcon(server, Index, own, target + kIconPrefix.size(), request.HeadOnly());
    slot.Phase = kPhaseOnePiece;
    EndAnswer(server, Index);
  } else {
    co_await ResolveTarget(server, Index, request);
  }
  LogAnswer(server, Index, peer, request);
}

}  // namespace tallowmere
