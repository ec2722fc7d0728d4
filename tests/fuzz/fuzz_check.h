#pragma once
// The one assertion the fuzz targets share: a broken property stops the run with a message, so
// libFuzzer keeps the input that broke it. Never compiled out: a fuzz build must check always.

#include <cstdio>
#include <cstdlib>

/// Aborts with `what` and the source line when `condition` is false.
#define FUZZ_CHECK(condition, what)                                                    \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)
