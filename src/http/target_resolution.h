#pragma once
// Target resolution: the Host header picks a site folder, the decoded path is appended, and the
// request gets the not-found text, a redirect, a file, an index page or a listing. Never lets a
// path climb out of its site folder, never reads a big folder on the loop.

#include <cstdint>
#include <string_view>

#include "http/request_head.h"
#include "platform/folder_snapshot.h"
#include "platform/task.h"
#include "server/server_state.h"

namespace tallowmere {

/// Answers `request`, the complete request read from slot `Index`'s text. `request` outlives the
/// answer (its caller awaits it).
Task ResolveTarget(Server& server, int16_t Index, const RequestHead& request);

/// The answer for something at the path that is neither a usable folder nor a file; its head
/// alone when `headOnly`.
void SendServerSetupError(Server& server, int16_t Index, bool headOnly);

/// The answer when a folder the request needs could not be read: 403 when the server may not,
/// 503 (and a close) when it is short of descriptors; the not-found page when the folder is gone.
void SendUnreadableFolder(Server& server, int16_t Index, FolderTrouble trouble, bool headOnly);

}  // namespace tallowmere
