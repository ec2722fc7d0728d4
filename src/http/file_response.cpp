#include "http/file_response.h"

#include <string>
#include <string_view>

#include "connections/slot_events.h"
#include "generics/request_text.h"
#include "http/answer_head.h"
#include "http/answer_send.h"
#include "http/conditional.h"
#include "platform/file_body.h"

namespace tallowmere {

Task ServeFile(Server& server, int16_t Index, std::string LocalPath, ResolvedEntry found,
               const RequestHead& request) {
  ConnectionSlot& slot = server.Slots[Index];
  const uint32_t connection = slot.Connection;
  slot.Phase = kPhaseFile;
  slot.FilePath = std::move(LocalPath);

  // Opened once and held for the whole answer (or kept in memory): a file replaced meanwhile is
  // never sent half old, half new.
  const FileBody body = FileBody::Open(slot.FilePath, found);
  if (body.Result() == FileBody::Outcome::NoDescriptors) {
    // The file is there; only the process is short of descriptors for a moment, and a closed
    // connection gives one back.
    CloseAfterAnswer(server, Index);
    SendHead(server, Index, UnavailableHead(FramingOf(server, Index)), 503);
    if (!request.HeadOnly()) SendBody(server, Index, kUnavailableBody);
    EndAnswer(server, Index);
    co_return;
  }
  if (body.Result() != FileBody::Outcome::Ready) {
    // It vanished (or cannot be read) since resolution found it.
    SendRawPage(server, Index, server.Page404, request.HeadOnly());
    EndAnswer(server, Index);
    co_return;
  }
  const int64_t length = body.Length();

  // Used before the first pause only: a reload during one rebuilds the index. The validators
  // describe the version whose bytes are sent, so a kept copy and the disk give the same ones.
  const std::string& type = server.MimeIndex.Find(FileExtension(slot.FilePath));
  const FileValidators validators(body.Identity());
  const FilePlan plan = PlanFileAnswer(
      {request.range, request.ifNoneMatch, request.ifModifiedSince, request.ifRange}, validators,
      length);
  const FileFacts facts{type, validators.Etag(), validators.LastModified(), length};
  const Framing framing = FramingOf(server, Index);
  int64_t first = 0;
  int64_t last = length - 1;  // inclusive
  switch (plan.kind) {
    case FilePlan::Whole:
      SendHead(server, Index, FileHead(facts, framing), 200);
      break;
    case FilePlan::Partial:
      first = plan.first;
      last = plan.last;
      SendHead(server, Index, PartialHead(facts, first, last, framing), 206);
      break;
    case FilePlan::NotModified:
      SendHead(server, Index, NotModifiedHead(facts, framing), 304);
      last = -1;
      break;
    case FilePlan::Unsatisfiable:
      SendHead(server, Index, RangeNotSatisfiableHead(facts, framing), 416);
      last = -1;
      break;
  }
  if (request.HeadOnly()) last = -1;  // the head GET would get, and no body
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
    slot.BodyBytes += piece;
  }
  // A transfer cut short leaves its connection unframed, whatever it was to be.
  if (slot.FilePos <= end) CloseAfterAnswer(server, Index);
  EndAnswer(server, Index);
}

}  // namespace tallowmere
