#pragma once
// File answers: the head, then the file's bytes in pieces with the event pump before each, so
// other connections are served while one file streams. Never holds the loop for a whole file,
// never touches a descriptor (the file body hides where the bytes come from).

#include <cstdint>
#include <string>

#include "http/request_head.h"
#include "platform/task.h"
#include "platform/win_path.h"
#include "server/server_state.h"

namespace tallowmere {

/// The largest piece a transfer queues between two runs of the event pump. The pieces leave
/// straight from the file, so a large one costs no memory; it spares loop turns and system
/// calls, while other connections still get a turn every quarter megabyte.
constexpr int64_t kPieceSize = 256 * 1024;

/// Answers `request` on slot `Index` with the file at `LocalPath` (a Windows path): the whole
/// file, the range asked for, or "not modified", as its validators and the request's fields
/// decide; the head alone for HEAD. `found`, when resolution already found the file, spares
/// resolving the path again; with no POSIX path in it, the path is resolved here. `request`
/// outlives the transfer (its caller awaits it). (No default argument: g++ 12 destroys a
/// defaulted class argument of a coroutine awaited by another from the wrong copy.)
Task ServeFile(Server& server, int16_t Index, std::string LocalPath, ResolvedEntry found,
               const RequestHead& request);

}  // namespace tallowmere
