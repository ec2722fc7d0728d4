#include "http/listing_response.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "connections/slot_events.h"
#include "http/answer_head.h"
#include "http/answer_send.h"
#include "http/listing_html.h"
#include "http/target_resolution.h"
#include "platform/find_file.h"

namespace tallowmere {

namespace {

void BlankName(WIN32_FIND_DATA& data) { std::memset(data.cFileName, ' ', sizeof data.cFileName); }

/// Whether the entry gets the file icon: from what the search found it to be, so a name is never
/// read again as a path or a pattern ("what?.txt", "a*b", a name holding a backslash).
bool EntryIsFile(std::string_view name, const WIN32_FIND_DATA& data) {
  if (name == "." || name == "..") return false;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// Sends the line of the entry in the slot's record, built in `line`.
void SendEntry(Server& server, int16_t Index, std::string& line) {
  const WIN32_FIND_DATA& data = server.Slots[Index].FindData;
  const EntryName name(FFN2STRView(std::string_view(data.cFileName, sizeof data.cFileName)));
  SendBody(server, Index, ListingEntry(line, name, EntryIsFile(name.Text(), data)));
}

}  // namespace

Task ServeListing(Server& server, int16_t Index, std::string FolderPath,
                  const RequestHead& request) {
  return ServeListing(server, Index, std::move(FolderPath), request, FolderLoans());
}

Task ServeListing(Server& server, int16_t Index, std::string FolderPath,
                  const RequestHead& request, FolderLoans loans) {
  ConnectionSlot& slot = server.Slots[Index];
  const uint32_t connection = slot.Connection;
  // The folder is read before anything is sent: one that cannot be read gets an answer that
  // says why, never a listing that looks empty. A folder not in memory is read by the workers
  // first, while the listing waits.
  const std::string pattern = FolderPath + "\\*.*";
  const auto start = [&] {
    BlankName(slot.FindData);
    return loans.Within([&] { return FindFirstFileA(pattern, slot.FindData); });
  };
  FindHandleValue mine = start();
  while (mine == INVALID_HANDLE_VALUE && loans.Lacking()) {
    co_await loans.Fetch();
    if (slot.Connection != connection) co_return;  // the slot went to another connection
    mine = start();
  }
  if (mine == INVALID_HANDLE_VALUE) {
    SendUnreadableFolder(server, Index, loans.Trouble(), request.HeadOnly());
    co_return;
  }
  // What it was read for is over for a HEAD: the head GET would get, and no body.
  if (request.HeadOnly()) FindClose(mine);

  // A listing's length is known only at its end: it goes in chunks to a kept HTTP/1.1
  // connection, and closes any other.
  if (!slot.Http11) CloseAfterAnswer(server, Index);
  const bool chunked = slot.KeepOpen;
  SendHead(server, Index, ListingHead(FramingOf(server, Index), chunked), 200);
  slot.Phase = kPhaseListing;
  if (request.HeadOnly()) {
    EndAnswer(server, Index);
    co_return;
  }
  slot.Chunked = chunked;
  SendBody(server, Index, ListingTop(request.host, request.path));

  slot.FindHandle = mine;
  // Another connection, or a second listing on this one, owns the slot's enumeration fields now.
  auto lostSlot = [&] { return slot.Connection != connection || slot.FindHandle != mine; };
  // One buffer for every entry's line: the socket copies what it is given, so the memory can be
  // written again for the next entry.
  std::string line;
  SendEntry(server, Index, line);
  for (;;) {
    co_await EventPump{server.www, Index};
    if (lostSlot()) {
      FindClose(mine);
      co_return;
    }
    BlankName(slot.FindData);
    if (FindNextFileA(mine, slot.FindData) == 0) {
      FindClose(mine);
      break;
    }
    SendEntry(server, Index, line);
  }

  SendBody(server, Index, ListingFooterServedBy());
  SendBody(server, Index, kListingFooterEnd);
  EndAnswer(server, Index);
}

}  // namespace tallowmere
