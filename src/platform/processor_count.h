#pragma once
// How many processors the process may run on: the count of one event loop per core.

namespace tallowmere {

/// The processors this process may be scheduled on (its affinity mask), at least 1.
int UsableProcessors() noexcept;

}  // namespace tallowmere
