#pragma once
// Target resolution: the Host header picks a site folder, the decoded path is appended, and the
// request gets the not-found text, a redirect, a file, an index page or a listing.

#include <cstdint>
#include <string_view>

#include "platform/task.h"
#include "server/server_state.h"

namespace tallowmere {

/// Answers the complete request held in slot `Index`'s Request.
Task ResolveTarget(Server& server, int16_t Index);

/// The answer for something at the path that is neither a usable folder nor a file.
void SendServerSetupError(Server& server, int16_t Index);

}  // namespace tallowmere
