#pragma once
// Start-up and reload: the options files (or the built-in configuration of a served folder) read
// into the server, the slot sockets and the listener; also the server log's front door. A
// missing or invalid required file ends the program; nothing listens before all is in place.

#include <string>
#include <string_view>

#include "site/serve_configuration.h"
#include "server/server_state.h"

namespace tallowmere {

/// The window's load event: the first code of the server that runs.
void Form_Load(Server& server);

/// Loads every option, creates the slot sockets and (re)starts the listener; also the reload.
void LoadDefaults(Server& server);

/// The start when serving one folder without options files: the built-in configuration for
/// `settings`, then the slot sockets and the listener, as a load of the options files ends.
void LoadServeFolder(Server& server, const ServeSettings& settings);

/// Appends `outText` as one line to the server log when logging is on.
void xOut(Server& server, std::string_view outText);

/// Returns only when `path` names an existing file; otherwise the fatal message ends the program.
void RequireFile(std::string_view path);

/// The whole content of the file at `path`, or "" when nothing readable is there.
std::string ReadWholeFile(std::string_view path);

}  // namespace tallowmere
