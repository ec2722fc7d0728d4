#include "http/listing_response.h"

#include <cstring>
#include <string_view>

#include "connections/slot_events.h"
#include "generics/fs_probes.h"
#include "generics/request_text.h"
#include "http/listing_html.h"
#include "platform/find_file.h"

namespace tallowmere {

namespace {

void BlankName(WIN32_FIND_DATA& data) { std::memset(data.cFileName, ' ', sizeof data.cFileName); }

/// The bytes that the file probe reads as a wildcard or a separator, as a table so the test of a
/// name costs one load per byte.
struct PatternByteTable {
  bool byByte[256] = {};
  constexpr PatternByteTable() {
    for (const unsigned char c : {'*', '?', '\\', '/'}) byByte[c] = true;
  }
};
constexpr PatternByteTable kPatternBytes;

/// Whether `name` holds a character that the file probe reads as a wildcard or a separator.
bool HasPatternOrSeparator(std::string_view name) noexcept {
  for (const char c : name) {
    if (kPatternBytes.byByte[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

/// Whether the entry gets the file icon. The search's own attribute answers it for every name
/// that the file probe would look up as that same entry; names the probe reads differently
/// (wildcards, separators) are asked of the probe itself.
bool EntryIsFile(const std::string& folder, const EntryName& entry, const WIN32_FIND_DATA& data) {
  const std::string_view name = entry.Text();
  // A plain name holds none of the pattern characters, which are all escaped in a line.
  if (!entry.Plain() && HasPatternOrSeparator(name)) {
    std::string path = folder;
    path += name;
    return IsFile(path) == kTrue;
  }
  if (name == "." || name == "..") return false;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// Sends the line of the entry in the slot's record, built in `line`.
void SendEntry(Server& server, int16_t Index, const std::string& folder, std::string& line) {
  const WIN32_FIND_DATA& data = server.Slots[Index].FindData;
  const EntryName name(FFN2STRView(std::string_view(data.cFileName, sizeof data.cFileName)));
  www_SendData(server, Index, ListingEntry(line, name, EntryIsFile(folder, name, data)));
}

}  // namespace

Task ServeListing(Server& server, int16_t Index, std::string FolderPath, std::string HTTPDomain) {
  ConnectionSlot& slot = server.Slots[Index];
  const uint32_t connection = slot.Connection;
  for (std::string_view piece : kListingHeadPieces) www_SendData(server, Index, piece);
  www_SendData(server, Index, ListingTop(HTTPDomain, RequestPath(slot.Request)));
  slot.Phase = kPhaseListing;

  BlankName(slot.FindData);
  const FindHandleValue mine = FindFirstFileA(FolderPath + "\\*.*", slot.FindData);
  slot.FindHandle = mine;
  // Another connection, or a second listing on this one, owns the slot's enumeration fields now.
  auto lostSlot = [&] { return slot.Connection != connection || slot.FindHandle != mine; };
  // One buffer for every entry's line: the socket copies what it is given, so the memory can be
  // written again for the next entry.
  std::string line;

  if (mine == INVALID_HANDLE_VALUE) {
    co_await EventPump{server.www, Index};
    if (lostSlot()) co_return;
  } else {
    SendEntry(server, Index, FolderPath, line);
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
      SendEntry(server, Index, FolderPath, line);
    }
  }

  www_SendData(server, Index, ListingFooterServedBy());
  www_SendData(server, Index, kListingFooterEnd);
  slot.CloseWhenSent = kTrue;
}

}  // namespace tallowmere
