#include "http/file_response.h"

#include <array>
#include <string>
#include <string_view>

#include "connections/slot_events.h"
#include "http/request_text.h"
#include "http/answer_head.h"
#include "http/answer_send.h"
#include "http/conditional.h"
#include "platform/file_body.h"

namespace tallowmere {

namespace {

/// The heads of whole-file answers made lately, each kept beside everything it was made from:
/// the file version (its identity, as the status taken for this request shows it), the type and
/// the framing. A head is a pure function of those, so one whose inputs all match is the head
/// that would be made again, and a file that changes in any way finds its entry unequal. A kept
/// connection asking for the same files again spares the validators' and the head's making.
class WholeHeads {
 public:
  /// The head for `identity` with `type` under `framing`, made by `make` unless kept.
  template <typename Make>
  std::string_view Find(const FileIdentity& identity, std::string_view type, const Framing& framing,
                        Make&& make) {
    Entry& entry = entries_[Place(identity)];
    if (!entry.head.empty() && entry.identity == identity && entry.framing == framing &&
        entry.type == type) {
      return entry.head;
    }
    entry.head.clear();  // a head left half made would never be taken for a whole one
    entry.identity = identity;
    entry.framing = framing;
    entry.type.assign(type);
    entry.head = make();
    return entry.head;
  }

 private:
  /// Few entries, each at a place its file chooses: the files a site's pages use at once. A file
  /// asked under another framing (or a file whose place is taken) makes its head anew. Memory is
  /// bounded by the entries' number.
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    FileIdentity identity;
    Framing framing;
    std::string type;
    std::string head;
  };

  static std::size_t Place(const FileIdentity& identity) noexcept {
    const uint64_t mixed = (identity.inode ^ (identity.device << 7)) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(mixed >> 58);  // the top six bits: 0 to kEntries - 1
  }

  std::array<Entry, kEntries> entries_{};
};

}  // namespace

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
  const Framing framing = FramingOf(server, Index);
  int64_t first = 0;
  int64_t last = length - 1;  // inclusive
  const FileConditions conditions{request.range, request.ifNoneMatch, request.ifModifiedSince,
                                  request.ifRange};
  // Without a condition or a range the answer is the whole file, and its head depends on the
  // file version, the type and the framing alone.
  if (conditions.range.empty() && conditions.ifNoneMatch.empty() &&
      conditions.ifModifiedSince.empty() && conditions.ifRange.empty()) {
    static WholeHeads heads;
    SendHead(server, Index, heads.Find(body.Identity(), type, framing, [&] {
      const FileValidators validators(body.Identity());
      return FileHead({type, validators.Etag(), validators.LastModified(), length}, framing);
    }), 200);
  } else {
    const FileValidators validators(body.Identity());
    const FilePlan plan = PlanFileAnswer(conditions, validators, length);
    const FileFacts facts{type, validators.Etag(), validators.LastModified(), length};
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
