#include "http/request_intake.h"

#include <string>
#include <string_view>

#include "connections/slot_events.h"
#include "generics/request_head.h"
#include "http/answer_head.h"
#include "http/target_resolution.h"
#include "server/built_in_icons.h"
#include "server/load_defaults.h"

namespace tallowmere {

namespace {

constexpr std::string_view kIconPrefix = "/?WS=";
constexpr std::string_view kIconFolder = "OPTIONS\\IconS\\";
/// How many characters an icon name may have: those from the tenth to the 9999th of a GET.
constexpr std::size_t kMaxIconName = 9990;

/// Only a plain file name may reach the icon folder.
bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/*?\0", 5)) == std::string_view::npos;
}

/// The icon answer; `nameStart` is where the name begins, right after the icon prefix.
void SendIcon(Server& server, int16_t Index, const std::string& request, std::size_t nameStart,
              bool headOnly) {
  www_SendData(server, Index, IconHead());
  if (headOnly) return;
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
  www_SendData(server, Index, icon);
}

}  // namespace

Task www_DataArrival(Server& server, int16_t Index, int32_t /*bytesTotal*/) {
  ConnectionSlot& slot = server.Slots[Index];
  std::string arrived;
  server.www.GetData(Index, arrived);
  // One answer per connection: what comes after the request is dropped, and is no sign of life.
  if (AnswerBegun(server, Index)) co_return;
  slot.IdleSeconds = kIdleSeconds;

  // Past the length limit the text is bad whatever follows, so the rest need not be kept.
  const std::size_t room =
      slot.Request.size() > kMaxRequestLength ? 0 : kMaxRequestLength + 1 - slot.Request.size();
  slot.Request.append(arrived, 0, room);

  const std::string& text = slot.Request;
  // Four characters cannot yet tell GET from HEAD from anything else, so they are not judged.
  if (text.size() > 4) {
    const std::optional<RequestMethod> method = MethodOf(text);
    if (!method || text.size() > kMaxRequestLength) {
      BeginAnswer(server, Index);
      const std::string_view page = server.Page400;
      www_SendData(server, Index, method == RequestMethod::Head ? RawPageHead(page) : page);
      slot.CloseWhenSent = kTrue;
      slot.Phase = kPhaseOnePiece;
      co_return;
    }
  }

  if (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) co_return;
  BeginAnswer(server, Index);

  // Read once: resolution, the answers and the logs all read this value.
  const RequestHead request(text);
  const std::size_t target = request.targetStart;

  // An empty reload prefix switches the reload request off; a HEAD request never reloads.
  const std::string& reload = server.ReloadString;
  if (!request.HeadOnly() && !reload.empty() && text.size() >= target + reload.size() &&
      text.compare(target, reload.size(), reload) == 0) {
    LoadDefaults(server);
    www_SendData(server, Index, ReloadHead());
    www_SendData(server, Index, "RELOAD COMPLETE.");
    slot.CloseWhenSent = kTrue;
    slot.Phase = kPhaseReload;
    co_return;
  }

  if (text.size() >= target + kIconPrefix.size() &&
      text.compare(target, kIconPrefix.size(), kIconPrefix) == 0) {
    SendIcon(server, Index, text, target + kIconPrefix.size(), request.HeadOnly());
    slot.CloseWhenSent = kTrue;
    slot.Phase = kPhaseOnePiece;
    co_return;
  }

  co_await ResolveTarget(server, Index, request);
}

}  // namespace tallowmere
