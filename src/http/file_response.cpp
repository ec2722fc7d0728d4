#include "http/file_response.h"

#include <string>

#include "connections/slot_events.h"
#include "generics/request_text.h"
#include "http/byte_range.h"
#include "platform/file_body.h"
#include "server/identity.h"

namespace tallowmere {

namespace {

std::string LengthText(int64_t value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

}  // namespace

Task ServeFile(Server& server, int16_t Index, std::string LocalPath, ResolvedEntry found) {
  ConnectionSlot& slot = server.Slots[Index];
  const uint32_t connection = slot.Connection;
  slot.Phase = kPhaseFile;
  slot.FilePath = std::move(LocalPath);

  // Opened once and held for the whole answer (or kept in memory): a file replaced meanwhile is
  // never sent half old, half new.
  const FileBody body = FileBody::Open(slot.FilePath, found);
  if (body.Result() == FileBody::Outcome::NoDescriptors) {
    // The file is there; only the process is short of descriptors for a moment.
    www_SendData(server, Index,
                 "HTTP/1.0 503 Service Unavailable\r\n"
                 "Retry-After: 1\r\n"
                 "Connection: Closed\r\n"
                 "Content-Type: text/plain\r\n"
                 "Content-Length: 20\r\n"
                 "\r\n"
                 "Service Unavailable.");
    slot.CloseWhenSent = kTrue;
    co_return;
  }
  if (body.Result() != FileBody::Outcome::Ready) {
    // It vanished (or cannot be read) since resolution found it.
    www_SendData(server, Index, server.Page404);
    slot.CloseWhenSent = kTrue;
    co_return;
  }
  const int64_t length = body.Length();

  // Used before the first pause only: a reload during one rebuilds the index.
  const std::string& type = server.MimeIndex.Find(FileExtension(slot.FilePath));
  const ByteRange range = ParseByteRange(HeaderValue(slot.Request, "RANGE"), length);
  int64_t first = 0;
  int64_t last = length - 1;  // inclusive
  std::string status = "HTTP/1.0 200 Ok\r\n";
  std::string contentRange;
  if (range.kind == ByteRange::Partial) {
    first = range.first;
    last = range.last;
    status = "HTTP/1.0 206 Partial Content\r\n";
    contentRange = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                   "/" + std::to_string(length) + "\r\n";
  } else if (range.kind == ByteRange::Unsatisfiable) {
    first = 0;
    last = -1;
    status = "HTTP/1.0 416 Range Not Satisfiable\r\n";
    contentRange = "Content-Range: bytes */" + std::to_string(length) + "\r\n";
  }
  const int64_t announced = last - first + 1;

  // The head's lines leave as one text: the same bytes, in one guarded send instead of seven.
  std::string head;
  head.reserve(192 + type.size() + contentRange.size());
  head.append(status)
      .append("Cache-Control: max-age = 500 seconds\r\n")
      .append("Connection: Closed\r\n")
      .append("Server: ")
      .append(ServerIdentity)
      .append("\r\n")
      .append("Content-Type: ")
      .append(type)
      .append("\r\n")
      .append(contentRange)
      .append("Content-Length:")
      .append(LengthText(announced))
      .append("\r\n\r\n");
  www_SendData(server, Index, head);
  slot.FilePos = first + 1;

  // Exactly the announced bytes are sent: a file that grows is not followed past them, and one
  // that shrinks ends the connection where its bytes run out, so no invented content reaches the
  // client.
  const int64_t end = last + 1;  // 1-based position just past the last byte to send
  slot.SendOk = kTrue;
  while (slot.SendOk == kTrue && slot.FilePos <= end && server.www.State(Index) == sckConnected) {
    co_await EventPump{server.www, Index};
    // The slot went to a new connection during the pause: this transfer is over.
    if (slot.FilePath.empty() || slot.Connection != connection) co_return;
    if (server.www.State(Index) != sckConnected) continue;
    const int64_t piece = MinOf(kPieceSize, end - slot.FilePos + 1);
    slot.SendOk = www_SendBody(server, Index, body, slot.FilePos - 1, piece) ? kTrue : kFalse;
    slot.FilePos += piece;
  }
  slot.CloseWhenSent = kTrue;
}

}  // namespace tallowmere
