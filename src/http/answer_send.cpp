#include "http/answer_send.h"

#include <charconv>

#include "connections/slot_events.h"

namespace tallowmere {

Framing FramingOf(const Server& server, int16_t Index) {
  const ConnectionSlot& slot = server.Slots[Index];
  return Framing{slot.Http11, slot.Persistent, slot.KeepOpen};
}

void SendHead(Server& server, int16_t Index, std::string_view head, int status) {
  server.Slots[Index].Status = static_cast<int16_t>(status);
  www_SendData(server, Index, head);
}

void SendBody(Server& server, int16_t Index, std::string_view piece) {
  ConnectionSlot& slot = server.Slots[Index];
  slot.BodyBytes += static_cast<int64_t>(piece.size());
  if (!slot.Chunked) {
    www_SendData(server, Index, piece);
    return;
  }
  if (piece.empty()) return;
  // The chunk's size line, the piece, and the line end after it; the queue joins them.
  char line[24];
  char* end = std::to_chars(line, line + 16, piece.size(), 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  www_SendData(server, Index, std::string_view(line, static_cast<std::size_t>(end - line)));
  www_SendData(server, Index, piece);
  www_SendData(server, Index, "\r\n");
}

void SendRawPage(Server& server, int16_t Index, std::string_view page, bool headOnly) {
  // Sent byte for byte as configured, so it is kept only when its own head frames it and tells
  // the client so.
  const ConnectionSlot& slot = server.Slots[Index];
  if (slot.KeepOpen && !RawPageKeepsConnection(page, slot.Http11)) CloseAfterAnswer(server, Index);
  const std::string_view head = RawPageHead(page);
  server.Slots[Index].Status = static_cast<int16_t>(RawPageStatus(page));
  if (!headOnly) server.Slots[Index].BodyBytes += static_cast<int64_t>(page.size() - head.size());
  www_SendData(server, Index, headOnly ? head : page);
}

void EndAnswer(Server& server, int16_t Index) {
  ConnectionSlot& slot = server.Slots[Index];
  if (slot.Chunked) www_SendData(server, Index, "0\r\n\r\n");
  AnswerSent(server, Index);
}

}  // namespace tallowmere
