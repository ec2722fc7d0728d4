#include "http/request_intake.h"

#include <string>
#include <string_view>

#include "connections/slot_events.h"
#include "http/target_resolution.h"
#include "server/built_in_icons.h"
#include "server/load_defaults.h"

namespace tallowmere {

namespace {

constexpr std::string_view kIconPrefix = "/?WS=";
constexpr std::string_view kIconFolder = "OPTIONS\\IconS\\";

bool StartsWithGet(std::string_view request) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return upper(request[0]) == 'G' && upper(request[1]) == 'E' && upper(request[2]) == 'T';
}

/// Only a plain file name may reach the icon folder.
bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/*?\0", 5)) == std::string_view::npos;
}

void SendIcon(Server& server, int16_t Index, const std::string& request) {
  std::string name;
  // The name runs from the tenth character to the first blank, and stops at the 9999th.
  for (std::size_t i = 9; i < request.size() && i < 9999 && request[i] != ' '; ++i)
    name.push_back(request[i]);
  www_SendData(server, Index, "HTTP/1.0 200 Ok\r\n");
  www_SendData(server, Index, "Cache-Control: max-age = 500 seconds\r\n");
  www_SendData(server, Index, "Connection: close\r\n");
  www_SendData(server, Index, "Content-Type: image/gif\r\n");
  www_SendData(server, Index, "\r\n");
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

  const std::string& request = slot.Request;
  if (request.size() > 4 && (!StartsWithGet(request) || request.size() > kMaxRequestLength)) {
    BeginAnswer(server, Index);
    www_SendData(server, Index, server.Page400);
    slot.CloseWhenSent = kTrue;
    slot.Phase = kPhaseOnePiece;
    co_return;
  }

  if (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) co_return;
  BeginAnswer(server, Index);

  // An empty reload prefix switches the reload request off.
  const std::string& reload = server.ReloadString;
  if (!reload.empty() && request.size() >= 4 + reload.size() &&
      request.compare(4, reload.size(), reload) == 0) {
    LoadDefaults(server);
    www_SendData(server, Index, "HTTP/1.0 200 Ok\r\n");
    www_SendData(server, Index, "Cache-Control: max-age = 500 seconds\r\n");
    www_SendData(server, Index, "Connection: close\r\n");
    www_SendData(server, Index, "Content-Type: TEXT/PLAIN\r\n");
    www_SendData(server, Index, "\r\n");
    www_SendData(server, Index, "RELOAD COMPLETE.");
    slot.CloseWhenSent = kTrue;
    slot.Phase = kPhaseReload;
    co_return;
  }

  if (request.size() >= 9 && request.compare(4, kIconPrefix.size(), kIconPrefix) == 0) {
    SendIcon(server, Index, request);
    slot.CloseWhenSent = kTrue;
    slot.Phase = kPhaseOnePiece;
    co_return;
  }

  co_await ResolveTarget(server, Index);
}

}  // namespace tallowmere
