/*
 * Computes one target from the current soft limit, the request and the hard limit, and calls
 * setrlimit only if that differs from the current soft limit.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace tallowmere {

int64_t RaiseDescriptorLimit(int64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // Unlimited or oversized values become the int64_t maximum, so they never look like the -1 of a
  // failed read.
  auto asCount = [](rlim_t value) {
    return value == RLIM_INFINITY || value > static_cast<rlim_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(value);
  };
  // Cast directly, a negative `wanted` would become a huge unsigned request.
  const rlim_t want = wanted > 0 ? static_cast<rlim_t>(wanted) : 0;
  // Soft 1024, hard 4096, wanted 10000: max gives 10000, min cuts it to 4096.
  rlim_t soft = std::max(limit.rlim_cur, want);
  if (limit.rlim_max != RLIM_INFINITY) soft = std::min(soft, limit.rlim_max);
  if (soft == limit.rlim_cur) return asCount(limit.rlim_cur);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = soft;
  // A refusal leaves the old limit, which is what the caller is told.
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return asCount(before);
  return asCount(soft);
}

}  // namespace tallowmere
