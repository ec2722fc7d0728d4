#pragma once
// Directory listings: an HTML page with one line per folder entry, the event pump run between
// entries so a large folder does not hold up other connections.

#include <cstdint>
#include <string>

#include "platform/task.h"
#include "server/server_state.h"

namespace tallowmere {

/// Lists the folder at `FolderPath` (a Windows path ending in "\") on slot `Index`; the heading
/// names `HTTPDomain` and the request's raw path.
Task ServeListing(Server& server, int16_t Index, std::string FolderPath, std::string HTTPDomain);

}  // namespace tallowmere
