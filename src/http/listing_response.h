#pragma once
// Directory listings: an HTML page with one line per folder entry, the event pump run between
// entries so a large folder does not hold up other connections.

#include <cstdint>
#include <string>

#include "generics/request_head.h"
#include "platform/task.h"
#include "server/server_state.h"

namespace tallowmere {

/// Lists the folder at `FolderPath` (a Windows path ending in "\") on slot `Index`; the heading
/// names the request's host and raw path. A HEAD request gets the head alone. `request` outlives
/// the listing (its caller awaits it).
Task ServeListing(Server& server, int16_t Index, std::string FolderPath,
                  const RequestHead& request);

}  // namespace tallowmere
