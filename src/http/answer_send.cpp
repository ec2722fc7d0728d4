#include "http/answer_send.h"

#include <array>
#include <charconv>
#include <string>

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

namespace {

/// What a configured raw page's own head tells, read once per page text: a page goes out at
/// every miss, and its text changes only at a reload.
struct RawPageFacts {
  bool read = false;
  std::string page;  // the text the facts were read from
  std::size_t headLength = 0;
  int status = 0;
  bool keeps10 = false;  // RawPageKeepsConnection for an HTTP/1.0 client, and for HTTP/1.1
  bool keeps11 = false;
};

const RawPageFacts& FactsOf(std::string_view page) {
  static std::array<RawPageFacts, 2> kept;  // the 400 page and the 404 page
  static std::size_t next = 0;
  for (const RawPageFacts& facts : kept) {
    if (facts.read && facts.page == page) return facts;
  }
  RawPageFacts& facts = kept[next];
  next = (next + 1) % kept.size();
  facts.read = true;
  facts.page.assign(page);
  facts.headLength = RawPageHead(page).size();
  facts.status = RawPageStatus(page);
  facts.keeps10 = RawPageKeepsConnection(page, false);
  facts.keeps11 = RawPageKeepsConnection(page, true);
  return facts;
}

}  // namespace

void SendRawPage(Server& server, int16_t Index, std::string_view page, bool headOnly) {
  // Sent byte for byte as configured, so it is kept only when its own head frames it and tells
  // the client so.
  const ConnectionSlot& slot = server.Slots[Index];
  const RawPageFacts& facts = FactsOf(page);
  if (slot.KeepOpen && !(slot.Http11 ? facts.keeps11 : facts.keeps10))
    CloseAfterAnswer(server, Index);
  const std::string_view head = page.substr(0, facts.headLength);
  server.Slots[Index].Status = static_cast<int16_t>(facts.status);
  if (!headOnly) server.Slots[Index].BodyBytes += static_cast<int64_t>(page.size() - head.size());
  www_SendData(server, Index, headOnly ? head : page);
}

void EndAnswer(Server& server, int16_t Index) {
  ConnectionSlot& slot = server.Slots[Index];
  if (slot.Chunked) www_SendData(server, Index, "0\r\n\r\n");
  AnswerSent(server, Index);
}

}  // namespace tallowmere
