#pragma once
// A clock for the file and folder caches' settle rule in tests: files written a moment ago count
// as old enough to keep, so a test need not wait a second for them. The clock must never stay
// moved past the test that moved it: later tests would keep files that never settled.

#include "platform/file_identity.h"

namespace tallowmere::testing {

/// The wall-clock time ten seconds from now.
inline WallTime Later() {
  WallTime now = WallClockNow();
  now.sec += 10;
  return now;
}

/// Moves the settle clock of `cache` (a shared cache) ahead for one test, and back at its end.
template <typename Cache>
class SettledClockOf {
 public:
  explicit SettledClockOf(Cache& cache) : cache_(cache) { cache_.SetClock(Later); }
  ~SettledClockOf() { cache_.SetClock(WallClockNow); }
  SettledClockOf(const SettledClockOf&) = delete;
  SettledClockOf& operator=(const SettledClockOf&) = delete;

 private:
  Cache& cache_;
};

}  // namespace tallowmere::testing
