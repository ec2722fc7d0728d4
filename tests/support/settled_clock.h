#pragma once
// A clock for the file and folder caches' settle rule in tests: files written a moment ago count
// as old enough to keep, so a test need not wait a second for them.

#include "platform/file_identity.h"

namespace tallowmere::testing {

/// The wall-clock time ten seconds from now.
inline WallTime Later() {
  WallTime now = WallClockNow();
  now.sec += 10;
  return now;
}

}  // namespace tallowmere::testing
