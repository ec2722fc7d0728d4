#include "http/target_resolution.h"

#include <string>
#include <utility>

#include "connections/slot_events.h"
#include "http/ascii_bytes.h"
#include "http/request_text.h"
#include "http/answer_head.h"
#include "http/answer_send.h"
#include "http/file_response.h"
#include "http/listing_response.h"
#include "site/lookups.h"
#include "http/referrer_log.h"
#include "platform/folder_loans.h"
#include "platform/win_path.h"

namespace tallowmere {

namespace {

/// What the existence, folder and file probes would say of a path, answered by one resolution
/// instead of four searches: a folder always holds "." and "..", so its "\*.*" search succeeds
/// exactly when the folder exists, and a path that ends in a separator names nothing but a
/// folder. Names are taken literally, as the file system has them: "?" and "*" are characters
/// like any other, never patterns. What resolution found of a file (its POSIX path and identity)
/// is kept for the transfer.
struct PathKind {
  bool exists = false;
  bool folder = false;
  bool file = false;
  ResolvedEntry entry;
};

PathKind ProbeLocalPath(std::string_view path) {
  std::size_t trailing = 0;
  while (trailing < path.size() && IsWinPathSeparator(path[path.size() - 1 - trailing])) ++trailing;
  const std::string_view base = path.substr(0, path.size() - trailing);
  PathKind kind;
  if (base.empty()) return kind;
  std::optional<ResolvedEntry> entry = ResolveWinPathEntry(base);
  if (!entry) return kind;
  kind.exists = entry->folder || trailing == 0;
  kind.folder = entry->folder && trailing <= 1;
  kind.file = !entry->folder && trailing == 0;
  if (kind.file) kind.entry = std::move(*entry);
  return kind;
}

/// The file that `path` names literally, or nothing when it names no file (a folder included).
std::optional<ResolvedEntry> LiteralFile(std::string_view path) {
  std::optional<ResolvedEntry> entry = ResolveWinPathEntry(path);
  if (!entry || entry->folder) return std::nullopt;
  return entry;
}

/// What the probes found a request to name.
struct Target {
  enum Kind { kNothing, kFolderWithoutSlash, kListing, kFile, kSetupError } kind = kNothing;
  std::string path;     // kFile: the index page's Windows path; empty: the local path itself
  ResolvedEntry entry;  // kFile: what resolution found of it
};

/// The probes of one request, in the order the resolution makes them, for the local path
/// `local`; it reads the current tables and the slot's phase, and sends nothing.
Target FindTarget(const Server& server, const ConnectionSlot& slot, const std::string& local) {
  PathKind kind = ProbeLocalPath(local);
  Target target;
  if (!kind.exists) return target;
  if (kind.folder) {
    if (local.back() != '\\') {
      target.kind = Target::kFolderWithoutSlash;
      return target;
    }
    // The index-page search also probes the entry just after the names loaded last; a name left
    // there by a longer earlier load is then taken as the index page. The names are taken
    // literally too; the file found is handed on, so it is not resolved again.
    int index = 0;
    std::optional<ResolvedEntry> indexFile;
    for (;;) {
      indexFile = LiteralFile(local + server.DefaultPages[index]);
      if (indexFile || index > server.DefaultPageCount || index >= 255) break;
      ++index;
    }
    const std::string& page = server.DefaultPages[index];
    if (page.empty()) {
      target.kind = Target::kListing;
    } else if (indexFile && slot.Phase == kPhaseNone) {
      target.kind = Target::kFile;
      target.path = local + page;
      target.entry = std::move(*indexFile);
    } else {
      target.kind = Target::kSetupError;
    }
    return target;
  }
  if (kind.file && slot.Phase == kPhaseNone) {
    target.kind = Target::kFile;
    target.entry = std::move(kind.entry);
  } else {
    target.kind = Target::kSetupError;
  }
  return target;
}

void SendPage404(Server& server, int16_t Index, bool headOnly) {
  SendRawPage(server, Index, server.Page404, headOnly);
  server.Slots[Index].Phase = kPhaseOnePiece;
  EndAnswer(server, Index);
}

/// `text` with control bytes, blanks and DEL written as %XX: a Location line carries what the
/// client sent, and none of it may bend the head (a blank or tab inside a Host value, an escape
/// sequence aimed at a terminal).
std::string EscapeForLocation(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendHexEscaped(escaped, text, "%", [](unsigned char byte) { return byte <= 0x20 || byte == 0x7F; });
  return escaped;
}

/// The redirect to the folder's path with its slash: absolute with the Host the client named,
/// else the path alone (a relative reference, which every client follows; "http:///x/" would
/// name no host at all). The body repeats the location.
void SendRedirect(Server& server, int16_t Index, const RequestHead& request) {
  std::string location;
  if (!request.host.empty()) location.append("http://").append(EscapeForLocation(request.host));
  location.append(EscapeForLocation(request.path)).append("/");
  SendHead(server, Index,
           RedirectHead(location, FramingOf(server, Index), static_cast<int64_t>(location.size())),
           302);
  if (!request.HeadOnly()) SendBody(server, Index, location);
  server.Slots[Index].Phase = kPhaseOnePiece;
  EndAnswer(server, Index);
}

}  // namespace

void SendServerSetupError(Server& server, int16_t Index, bool headOnly) {
  constexpr std::string_view kText =
      "Server Setup Error; a Folder defined in the domain folder was not defined correctly "
      "(namely the one you are using";
  SendHead(server, Index,
           SetupErrorHead(FramingOf(server, Index), static_cast<int64_t>(kText.size())), 404);
  if (!headOnly) SendBody(server, Index, kText);
  EndAnswer(server, Index);
}

void SendUnreadableFolder(Server& server, int16_t Index, FolderTrouble trouble, bool headOnly) {
  switch (trouble) {
    case FolderTrouble::Forbidden:
      SendHead(server, Index, ForbiddenHead(FramingOf(server, Index)), 403);
      if (!headOnly) SendBody(server, Index, kForbiddenBody);
      server.Slots[Index].Phase = kPhaseOnePiece;
      EndAnswer(server, Index);
      break;
    case FolderTrouble::NoDescriptors:
      // A closed connection gives a descriptor back.
      CloseAfterAnswer(server, Index);
      SendHead(server, Index, UnavailableHead(FramingOf(server, Index)), 503);
      if (!headOnly) SendBody(server, Index, kUnavailableBody);
      server.Slots[Index].Phase = kPhaseOnePiece;
      EndAnswer(server, Index);
      break;
    case FolderTrouble::None:
      SendPage404(server, Index, headOnly);
      break;
  }
}

Task ResolveTarget(Server& server, int16_t Index, const RequestHead& request) {
  ConnectionSlot& slot = server.Slots[Index];
  const bool headOnly = request.HeadOnly();
  const std::string& relative = request.localPath;
  const std::string_view HTTPDomain = request.host;
  // The table's own text: read only before the first pause, after which a reload may change it.
  const std::string& folder = LookupDomain(server.DomainNames, server.DomainFolders, HTTPDomain);
  std::string local;
  local.reserve(folder.size() + relative.size());  // one allocation, not a copy and a growth
  local.append(folder).append(relative);

  if (server.LogReferrers == kTrue)
    LogRefer(UpperAscii(HTTPDomain), std::string(HTTPDomain) + "\\" + local, request.referer);

  // Without a site folder the relative path alone would name the root of the file system.
  if (folder.empty()) {
    SendServerSetupError(server, Index, headOnly);
    co_return;
  }

  // The probes never read a folder on the loop: one whose names are not in memory is read by
  // the workers while this request waits, and the probes run again with what was read.
  const uint32_t connection = slot.Connection;
  FolderLoans loans;
  Target target = loans.Within([&] { return FindTarget(server, slot, local); });
  while (loans.Lacking()) {
    co_await loans.Fetch();
    if (slot.Connection != connection) co_return;  // the slot went to another connection
    target = loans.Within([&] { return FindTarget(server, slot, local); });
  }

  switch (target.kind) {
    case Target::kNothing:
      // Nothing found is a miss only when every folder on the way could be read.
      SendUnreadableFolder(server, Index, loans.Trouble(), headOnly);
      break;
    case Target::kFolderWithoutSlash:
      SendRedirect(server, Index, request);
      break;
    case Target::kListing:
      co_await ServeListing(server, Index, std::move(local), request, std::move(loans));
      break;
    case Target::kFile:
      if (target.path.empty()) target.path = std::move(local);
      co_await ServeFile(server, Index, std::move(target.path), std::move(target.entry), request);
      break;
    case Target::kSetupError:
      SendServerSetupError(server, Index, headOnly);
      break;
  }
}

}  // namespace tallowmere
