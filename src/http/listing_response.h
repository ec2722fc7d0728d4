#pragma once
// Directory listings: an HTML page with one line per folder entry, the event pump run between
// entries. Never holds the loop for a large folder, and never builds a slow client's whole page.

#include <cstdint>
#include <string>

#include "http/request_head.h"
#include "platform/folder_loans.h"
#include "platform/task.h"
#include "server/server_state.h"

// The entries come from the folder's snapshot, shared by every listing of the unchanged folder,
// and each line is made only when the pump lets the listing go on, which it does only while the
// client takes what was sent: a slow client holds a bounded queue and its share of the snapshot.

namespace tallowmere {

/// Lists the folder at `FolderPath` (a Windows path ending in "\") on slot `Index`; the heading
/// names the request's host and raw path. A HEAD request gets the head alone. `request` outlives
/// the listing (its caller awaits it). `loans` are the folder reads the resolution of this
/// request waited for, so the folder need not be read twice.
Task ServeListing(Server& server, int16_t Index, std::string FolderPath,
                  const RequestHead& request, FolderLoans loans);

/// As above, with nothing lent yet.
Task ServeListing(Server& server, int16_t Index, std::string FolderPath,
                  const RequestHead& request);

}  // namespace tallowmere
