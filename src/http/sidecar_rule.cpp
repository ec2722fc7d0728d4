/*
 * Tests the file first, then each compressed coding's copy by itself, so the result may hold
 * several codings or none.
 */
#include "http/sidecar_rule.h"

namespace tallowmere {

namespace {

/// Whether `copy` was modified no earlier than `original`.
bool NotOlder(const EntryFacts& copy, const EntryFacts& original) noexcept {
  // Nanoseconds decide only within one second: 10 s 0 ns is newer than 9 s 900 ns.
  if (copy.mtimeSec != original.mtimeSec) return copy.mtimeSec > original.mtimeSec;
  return copy.mtimeNsec >= original.mtimeNsec;
}

}  // namespace

CodingSet UsableSidecars(const SidecarFacts& facts) noexcept {
  CodingSet usable;
  if (!facts.original.exists || !facts.original.regular) return usable;
  for (const ContentCoding coding : kCompressedCodings) {
    const EntryFacts& copy = facts.Sidecar(coding);
    if (copy.exists && copy.regular && !copy.link && NotOlder(copy, facts.original)) {
      usable.Add(coding);
    }
  }
  return usable;
}

}  // namespace tallowmere
