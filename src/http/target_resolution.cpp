#include "http/target_resolution.h"

#include <string>
#include <utility>

#include "connections/slot_events.h"
#include "generics/fs_probes.h"
#include "generics/request_text.h"
#include "http/file_response.h"
#include "http/listing_response.h"
#include "http/lookups.h"
#include "http/referrer_log.h"
#include "platform/win_path.h"

namespace tallowmere {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

/// What the existence, folder and file probes would say of a path without wildcards, answered by
/// one resolution instead of four searches: a folder always holds "." and "..", so its "\*.*"
/// search succeeds exactly when the folder exists, and a path that ends in a separator names
/// nothing but a folder. What resolution found of a file (its POSIX path and identity) is kept
/// for the transfer.
struct PathKind {
  bool exists = false;
  bool folder = false;
  bool file = false;
  ResolvedEntry entry;
};

PathKind ProbeLocalPath(std::string_view path) {
  std::size_t trailing = 0;
  while (trailing < path.size() && IsSeparator(path[path.size() - 1 - trailing])) ++trailing;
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

void SendPage404(Server& server, int16_t Index) {
  www_SendData(server, Index, server.Page404);
  server.Slots[Index].CloseWhenSent = kTrue;
  server.Slots[Index].Phase = kPhaseOnePiece;
}

/// `text` with control bytes, blanks and DEL written as %XX: a Location line carries what the
/// client sent, and none of it may bend the head (a blank or tab inside a Host value, an escape
/// sequence aimed at a terminal).
std::string EscapeForLocation(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      escaped.push_back('%');
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0xF]);
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

void SendRedirect(Server& server, int16_t Index, std::string_view host) {
  const std::string HTTPDomain = EscapeForLocation(host);
  const std::string path = EscapeForLocation(RequestPath(server.Slots[Index].Request));
  std::string answer;
  answer.reserve(64 + 2 * (HTTPDomain.size() + path.size()));
  answer.append("HTTP/1.0 302 Redirected\r\n");
  answer.append("Location: http://").append(HTTPDomain).append(path).append("/\r\n");
  answer.append("\r\n");
  answer.append("http://").append(HTTPDomain).append(path).append("/");
  www_SendData(server, Index, answer);
  server.Slots[Index].CloseWhenSent = kTrue;
  server.Slots[Index].Phase = kPhaseOnePiece;
}

}  // namespace

void SendServerSetupError(Server& server, int16_t Index) {
  www_SendData(server, Index, "HTTP/1.0 404 Not Found\r\n");
  www_SendData(server, Index, "Content-Type: Text/Plain\r\n\r\n");
  www_SendData(server, Index,
               "Server Setup Error; a Folder defined in the domain folder was not defined "
               "correctly (namely the one you are using");
  server.Slots[Index].CloseWhenSent = kTrue;
}

Task ResolveTarget(Server& server, int16_t Index) {
  ConnectionSlot& slot = server.Slots[Index];
  const std::string relative = RequestToLocalPath(slot.Request);
  const std::string HTTPDomain = HeaderValue(slot.Request, "HOST");
  // The table's own text: read only before the first pause, after which a reload may change it.
  const std::string& folder = LookupDomain(server.DomainNames, server.DomainFolders, HTTPDomain);
  std::string local = folder + relative;

  if (server.LogReferrers == kTrue)
    LogRefer(UpperAscii(HTTPDomain), HTTPDomain + "\\" + local, slot.Request);

  // Without a site folder the relative path alone would name the root of the file system.
  if (folder.empty()) {
    SendServerSetupError(server, Index);
    co_return;
  }
  // A wildcard names no single file or folder; nothing is probed with it.
  if (relative.find_first_of("*?") != std::string::npos) {
    SendPage404(server, Index);
    co_return;
  }

  PathKind kind = ProbeLocalPath(local);
  if (!kind.exists) {
    SendPage404(server, Index);
    co_return;
  }

  if (kind.folder) {
    if (local.back() != '\\') {
      SendRedirect(server, Index, HTTPDomain);
      co_return;
    }
    // The index-page search also probes the entry just after the names loaded last; a name left
    // there by a longer earlier load is then taken as the index page.
    int index = 0;
    bool isFile = false;
    for (;;) {
      isFile = IsFile(local + server.DefaultPages[index]) == kTrue;
      if (isFile || index > server.DefaultPageCount || index >= 255) break;
      ++index;
    }
    const std::string& page = server.DefaultPages[index];
    if (page.empty()) {
      co_await ServeListing(server, Index, local, HTTPDomain);
      co_return;
    }
    if (isFile && slot.Phase == kPhaseNone) {
      // A folder's probe keeps no file, so the transfer resolves the page itself.
      co_await ServeFile(server, Index, local + page, kind.entry);
    } else {
      SendServerSetupError(server, Index);
    }
    co_return;
  }

  if (kind.file && slot.Phase == kPhaseNone) {
    co_await ServeFile(server, Index, std::move(local), std::move(kind.entry));
  } else {
    SendServerSetupError(server, Index);
  }
}

}  // namespace tallowmere
