#pragma once
// File answers: the head, then the file's bytes in pieces with the event pump before each, so
// other connections are served while one file streams.

#include <cstdint>
#include <string>

#include "platform/task.h"
#include "server/server_state.h"

namespace tallowmere {

/// The largest piece a transfer reads and queues between two runs of the event pump.
constexpr int64_t kPieceSize = 64 * 1024;

/// Sends the file at `LocalPath` (a Windows path) on slot `Index`, honouring its Range header.
/// `posixPath`, when resolution already found it, spares resolving the path again.
Task ServeFile(Server& server, int16_t Index, std::string LocalPath, std::string posixPath = {});

}  // namespace tallowmere
