// The process's one runner of slow file-system work, as the loop that owns it registered it.

#include "platform/background_work.h"

namespace tallowmere {

namespace {
/// Read and written on the loop's thread only.
BackgroundWork* current = nullptr;
uint64_t generation = 0;
}  // namespace

BackgroundWork* CurrentBackgroundWork() noexcept { return current; }

uint64_t BackgroundWorkGeneration() noexcept { return generation; }

void SetBackgroundWork(BackgroundWork* work) noexcept {
  current = work;
  ++generation;
}

}  // namespace tallowmere
