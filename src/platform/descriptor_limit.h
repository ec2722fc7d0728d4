#pragma once
// The process's limit on open descriptors: every held connection costs one, and a file being
// sent one more, so the limit must follow the pool. Never lowers the limit.

#include <cstdint>

namespace tallowmere {

/// Raises the soft limit on open descriptors to at least `wanted` where the hard limit allows
/// (it is never lowered); the soft limit in force afterwards, or -1 when it cannot be read.
int64_t RaiseDescriptorLimit(int64_t wanted);

}  // namespace tallowmere
