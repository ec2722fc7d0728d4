#include "connection/answer_writer.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http/answer_head.h"
#include "http/hidden_path.h"
#include "http/listing_html.h"
#include "http/people_listing.h"
#include "platform/codecs.h"
#include "site/link_rule.h"
#include "site/resolver.h"

namespace tallowmere {

namespace {

/// Sends one piece of a body: in a chunk of its own when the answer is chunked (an empty piece
/// then sends nothing, since an empty chunk would end the body).
void SendPiece(Transport& transport, const Answer& answer, std::string_view piece, Written& written) {
  written.bodyBytes += static_cast<int64_t>(piece.size());
  if (!answer.chunked) {
    transport.Send(piece);
    return;
  }
  if (piece.empty()) return;
  // The chunk's size line, the piece, and the line end after it; the queue joins them.
  char line[24];
  char* end = std::to_chars(line, line + 16, piece.size(), 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  transport.Send(std::string_view(line, static_cast<std::size_t>(end - line)));
  transport.Send(piece);
  transport.Send("\r\n");
}

/// Queues bytes [offset, offset + length) of the answer's file: kept bytes are copied, a held
/// file's leave straight from the file.
void SendFileRange(Transport& transport, Answer& answer, int64_t offset, int64_t length,
                   Written& written) {
  const FileBody& body = answer.file;
  if (body.Kept()) {
    transport.Send(body.KeptRange(offset, length));
  } else {
    transport.SendFile(body.File(), offset, length);
  }
  written.bodyBytes += length;
}

/// Whether entry `i` of `snapshot` gets the file icon: from what the read found it to be, so a
/// name is never read again as a path or a pattern; a link is looked up again, since what it
/// names may have changed while the folder did not.
bool EntryIsFile(const FolderSnapshot& snapshot, std::size_t i, const std::string& folder) {
  const std::string_view name = snapshot.Name(i);
  if (name == "." || name == "..") return false;
  if (snapshot.Linked(i)) return !LinkNamesFolder(folder, name);
  return (snapshot.Attributes(i) & kFolderAttribute) == 0;
}

/// The most bytes of a head put together on the stack before it is queued: every head the server
/// builds fits, so it goes to the queue in one call, as a head made whole would.
constexpr std::size_t kJoinedHeadBytes = 1024;

/// How much of a compressed listing gathers before it goes as one piece (one chunk).
constexpr std::size_t kPackedPiece = 16 * 1024;

/// Queues the head of `answer` with `dateLine` and the added fields put in (StampHead).
void SendStampedHead(Transport& transport, const Answer& answer, std::string_view dateLine) {
  const StampedHead stamped = StampHead(answer.Head(), dateLine, answer.addedFields);
  const std::size_t size = stamped.Size();
  if (size > kJoinedHeadBytes) {
    for (const std::string_view part : stamped.parts) transport.Send(part);
    return;
  }
  char joined[kJoinedHeadBytes];
  char* out = joined;
  for (const std::string_view part : stamped.parts) {
    if (part.empty()) continue;
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  transport.Send(std::string_view(joined, size));
}

/// Queues the head of `answer`: as it stands, or stamped when it asks to be.
void SendHead(Transport& transport, const Answer& answer, std::string_view dateLine) {
  if (answer.stamp) {
    SendStampedHead(transport, answer, dateLine);
  } else {
    transport.Send(answer.Head());
  }
}

/// Where a listing's pieces go: straight to the transport, or through the coder of a compressed
/// listing, whose output leaves in pieces of kPackedPiece and the rest at the end.
class ListingOutput {
 public:
  ListingOutput(Transport& transport, Answer& answer, Written& written)
      : transport_(transport), answer_(answer), written_(written) {}

  /// Starts the coder the listing asks for; false when it cannot start.
  bool Begin() {
    const ContentCoding coding = answer_.listing.coding;
    return coding == ContentCoding::Identity || coder_.Begin(coding);
  }
  /// Queues one piece of the page.
  void Put(std::string_view piece) {
    if (!coder_.Active()) {
      SendPiece(transport_, answer_, piece, written_);
      return;
    }
    if (!coder_.Append(piece, packed_)) {
      failed_ = true;
      return;
    }
    if (packed_.size() >= kPackedPiece) {
      SendPiece(transport_, answer_, packed_, written_);
      packed_.clear();
    }
  }
  /// Whether the page can no longer reach the client whole.
  bool Gone() const { return failed_ || transport_.Broken(); }
  /// Ends the coder and queues what it still holds; false when the page did not end whole.
  bool Finish() {
    if (!coder_.Active()) return !failed_;
    if (!coder_.Finish(packed_) || failed_) return false;
    SendPiece(transport_, answer_, packed_, written_);
    return true;
  }

 private:
  Transport& transport_;
  Answer& answer_;
  Written& written_;
  StreamCompressor coder_;
  std::string packed_;
  bool failed_ = false;
};

/// The original listing page: the top, one entry line per turn of the pump, the footer. One
/// buffer serves every entry's line: the transport copies what it is given. False when it did
/// not go whole.
Task WriteListing(Transport& transport, Answer& answer, ListingOutput& out, bool& whole) {
  whole = false;
  const ListingSource& source = answer.listing;
  out.Put(source.top);
  std::string line;
  const auto entry = [&](std::string_view name, bool isFile) {
    out.Put(ListingEntry(line, EntryName(name), isFile));
  };
  // "." and ".." stay whatever is hidden: the page has always led to both.
  const auto shown = [&](std::string_view name) {
    return !source.hideDotfiles || name == "." || name == ".." || !IsHiddenEntryName(name);
  };
  if (source.snapshot) {
    const FolderSnapshot& snapshot = *source.snapshot;
    for (std::size_t i = 0; i < snapshot.Size(); ++i) {
      if (!shown(snapshot.Name(i))) continue;
      entry(snapshot.Name(i), EntryIsFile(snapshot, i, source.folder));
      co_await Pumped{transport};
      if (out.Gone()) co_return;
    }
  } else {
    // Too many names for a snapshot: "." and "..", then the folder as it reads, a batch at a time
    // with nothing held open between batches.
    entry(".", false);
    entry("..", false);
    int64_t position = 0;
    std::vector<BatchEntry> batch;
    for (bool more = true; more;) {
      batch.clear();
      more = ReadFolderBatch(source.folder, position, batch);
      for (const BatchEntry& found : batch) {
        if (!shown(found.name)) continue;
        co_await Pumped{transport};
        if (out.Gone()) co_return;
        entry(found.name, (found.attributes & kFolderAttribute) == 0);
      }
    }
    co_await Pumped{transport};
  }
  out.Put(ListingFooterServedBy());
  out.Put(kListingFooterEnd);
  whole = true;
}

/// The listing for people: the top, the folders, then the files, one row per turn of the pump,
/// each with its size and date; dotfiles and links that lead out of the site left out as the
/// answer says. A folder too big for a snapshot is listed as it reads.
Task WritePeopleListing(Transport& transport, Answer& answer, ListingOutput& out, bool& whole) {
  whole = false;
  const ListingSource& source = answer.listing;
  out.Put(source.top);
  std::string line;
  std::string path;  // the entry's POSIX path, for the link rule
  // Writes the row of `name` when it is shown and, for `folders`, a folder, else a file; `linked`:
  // a symbolic link, whose target is judged and looked at as it is now.
  const auto row = [&](std::string_view name, bool linked, bool folders) {
    if (name == "." || name == ".." || (source.hideDotfiles && IsHiddenEntryName(name))) {
      return false;
    }
    const std::optional<FileIdentity> status = EntryStatus(source.folder, name);
    if (!status || status->Folder() != folders) return false;  // gone, dangling, or the other pass
    if (linked && source.linkRoot != nullptr) {
      path.assign(source.folder);
      if (!path.empty() && path.back() != '/') path.push_back('/');
      path.append(name);
      if (!StaysInsideRoot(source.linkRoot, source.linkRoot->posix, path)) return false;
    }
    out.Put(PeopleListingEntry(line, name, folders, status->size, status->mtimeSec));
    return true;
  };
  if (source.snapshot) {
    const FolderSnapshot& snapshot = *source.snapshot;
    for (const bool folders : {true, false}) {
      for (std::size_t i = 0; i < snapshot.Size(); ++i) {
        const bool linked = snapshot.Linked(i);
        // What the read found tells the pass at once, a link aside.
        const bool folder = (snapshot.Attributes(i) & kFolderAttribute) != 0;
        if (!linked && folder != folders) continue;
        if (!row(snapshot.Name(i), linked, folders)) continue;
        co_await Pumped{transport};
        if (out.Gone()) co_return;
      }
    }
  } else {
    // Two passes over the folder as it reads, folders first, a batch at a time.
    for (const bool folders : {true, false}) {
      int64_t position = 0;
      std::vector<BatchEntry> batch;
      for (bool more = true; more;) {
        batch.clear();
        more = ReadFolderBatch(source.folder, position, batch);
        for (const BatchEntry& found : batch) {
          co_await Pumped{transport};
          if (out.Gone()) co_return;
          // A batch tells no links apart: each is judged as if it were one.
          row(found.name, true, folders);
        }
      }
    }
    co_await Pumped{transport};
  }
  out.Put(PeopleListingFooter());
  whole = true;
}

}  // namespace

bool WriteAtOnce(Transport& transport, Answer& answer, Written& written,
                 std::string_view dateLine) {
  if (answer.body == Answer::Body::Listing) return false;
  if (answer.body == Answer::Body::File && answer.length > kPieceSize) return false;
  if (answer.body == Answer::Body::Text && !answer.chunked) {
    // A raw page's head and body lie side by side in its text: they go as one.
    const std::string_view head = answer.Head();
    const std::string_view text = answer.Text();
    written.bodyBytes += static_cast<int64_t>(text.size());
    if (!answer.stamp && !text.empty() && head.data() + head.size() == text.data()) {
      transport.Send(std::string_view(head.data(), head.size() + text.size()));
    } else {
      SendHead(transport, answer, dateLine);
      transport.Send(text);
    }
    return true;
  }
  SendHead(transport, answer, dateLine);
  if (answer.body == Answer::Body::Text) SendPiece(transport, answer, answer.Text(), written);
  if (answer.body == Answer::Body::File) {
    SendFileRange(transport, answer, answer.first, answer.length, written);
  }
  return true;
}

Task WriteStreamed(Transport& transport, Answer& answer, Written& written,
                   std::string_view dateLine) {
  if (answer.body == Answer::Body::File) {
    SendHead(transport, answer, dateLine);
    // Exactly the announced bytes are sent: a file that grows is not followed past them, and one
    // that shrinks ends the connection where its bytes run out, so no invented content reaches
    // the client.
    const int64_t end = answer.first + answer.length;
    for (int64_t at = answer.first; at < end;) {
      const int64_t piece = std::min(kPieceSize, end - at);
      SendFileRange(transport, answer, at, piece, written);
      at += piece;
      if (transport.Broken()) {
        written.whole = false;
        co_return;
      }
      if (at < end) co_await Pumped{transport};
    }
    written.whole = !transport.Broken();
    co_return;
  }
  // A listing. A compressed one's coder is begun before the head leaves, so a coder that cannot
  // start never follows a head that promised it.
  ListingOutput out(transport, answer, written);
  if (!out.Begin()) {
    written.whole = false;
    co_return;
  }
  SendHead(transport, answer, dateLine);
  bool whole = false;
  if (answer.listing.people) {
    co_await WritePeopleListing(transport, answer, out, whole);
  } else {
    co_await WriteListing(transport, answer, out, whole);
  }
  if (!whole || !out.Finish()) {
    written.whole = false;
    co_return;
  }
  if (answer.chunked) transport.Send("0\r\n\r\n");
  written.whole = !transport.Broken();
}

}  // namespace tallowmere
