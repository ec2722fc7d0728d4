#pragma once
// What a Range header asks of a file of a given length. Pure: never fails on any text; a value
// it cannot use asks for the whole file.

#include <cstdint>
#include <string_view>

namespace tallowmere {

/// The answer a Range header calls for.
struct ByteRange {
  enum Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Whole;
  int64_t first = 0;  // 0-based first byte sent (Partial)
  int64_t last = -1;  // 0-based last byte sent, inclusive (Partial)
};

/// Reads the Range header value `value` (empty when absent) against a file of `length` bytes:
/// one range in the bytes unit (S-, S-E, -N) gives Partial or Unsatisfiable, "bytes=0-" (how
/// media players ask whether a file can seek) included; an absent or unusable value, several
/// ranges and another unit give Whole.
ByteRange ParseByteRange(std::string_view value, int64_t length);

}  // namespace tallowmere
