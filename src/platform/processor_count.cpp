#include "platform/processor_count.h"

#include <sched.h>

#include <thread>

namespace tallowmere {

int UsableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // Without the mask (a sandbox that refuses the call), the machine's count is the best guess.
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace tallowmere
