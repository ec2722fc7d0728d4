#pragma once
// The request handler of a slot: collects the request text, rejects what is not a GET or HEAD
// request, answers the reload and icon requests, and hands everything else to target resolution.
// Never holds more than a bounded request text, never dispatches input after an answer began.

#include <cstdint>

#include "platform/task.h"
#include "server/server_state.h"

namespace tallowmere {

/// The longest request text that is still served.
constexpr std::size_t kMaxRequestLength = 20000;

/// The data-arrival event of slot `Index`; returns once its answer, if any, has been queued.
Task www_DataArrival(Server& server, int16_t Index, int32_t bytesTotal);

}  // namespace tallowmere
