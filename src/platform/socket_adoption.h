#pragma once
// How a transport takes over an accepted connection's descriptor: into its Asio socket, with
// what accept4 already made true told to Asio, and the client's address kept beside it. For the
// platform's source files only: nothing above the platform ever sees Asio.

#include <asio.hpp>

#include "platform/accepted_connection.h"

namespace tallowmere {

/// Gives `connection`'s descriptor to `socket` (which must be closed) and keeps the client's
/// address in `peer`; false when the socket could not take it, the descriptor then closed.
bool AdoptAccepted(asio::ip::tcp::socket& socket, AcceptedConnection&& connection,
                   AcceptedConnection& peer);

}  // namespace tallowmere
