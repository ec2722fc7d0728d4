#include "http/file_response.h"

#include <memory>
#include <string>
#include <string_view>

#include "connections/slot_events.h"
#include "generics/request_text.h"
#include "http/byte_range.h"
#include "platform/files.h"
#include "platform/small_file_cache.h"
#include "platform/win_path.h"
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

  // The file is opened once and held: a file replaced meanwhile is never sent half old, half new.
  // A small file kept from before, unchanged as resolution's stat shows, is sent from memory
  // instead and is not opened at all; a small settled one is kept once it is read.
  if (found.posix.empty()) found = ResolveWinPathEntry(slot.FilePath).value_or(ResolvedEntry{});
  SmallFileCache& cache = SharedSmallFileCache();
  std::shared_ptr<ReadOnlyFile> file;
  std::shared_ptr<const std::string> kept;
  int64_t length = -1;
  if (!found.posix.empty()) {
    kept = cache.Find(found.posix, found.identity);
    if (kept) {
      length = static_cast<int64_t>(kept->size());
    } else if (file = std::make_shared<ReadOnlyFile>(); file->Open(found.posix)) {
      length = file->LengthAtOpen();
      kept = cache.Fill(found.posix, found.identity, *file);
      if (kept) file.reset();  // all of it is in memory now
    }
  }
  if (length < 0) {
    // It vanished (or cannot be read) since resolution found it.
    www_SendData(server, Index, server.Page404);
    slot.CloseWhenSent = kTrue;
    co_return;
  }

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
  // client. The pieces leave straight from the held file, or from the kept content.
  const int64_t end = last + 1;  // 1-based position just past the last byte to send
  slot.SendOk = kTrue;
  while (slot.SendOk == kTrue && slot.FilePos <= end && server.www.State(Index) == sckConnected) {
    co_await EventPump{server.www, Index};
    // The slot went to a new connection during the pause: this transfer is over.
    if (slot.FilePath.empty() || slot.Connection != connection) co_return;
    if (server.www.State(Index) != sckConnected) continue;
    const int64_t piece = MinOf(kPieceSize, end - slot.FilePos + 1);
    const bool sent =
        kept ? www_SendData(server, Index,
                            std::string_view(*kept).substr(
                                static_cast<std::size_t>(slot.FilePos - 1),
                                static_cast<std::size_t>(piece)))
             : www_SendFileData(server, Index, file, slot.FilePos - 1, piece);
    slot.SendOk = sent ? kTrue : kFalse;
    slot.FilePos += piece;
  }
  slot.CloseWhenSent = kTrue;
}

}  // namespace tallowmere
