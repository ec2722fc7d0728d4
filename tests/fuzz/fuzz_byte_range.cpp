// Fuzzes the Range reader: whatever the header and the file length (past 4 GiB included), a
// partial answer names bytes the file holds and never overflows.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "http/byte_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tallowmere::ByteRange;
  // The first eight bytes pick the file length; the rest is the header value.
  int64_t length = 0;
  if (size >= sizeof length) {
    std::memcpy(&length, data, sizeof length);
    data += sizeof length;
    size -= sizeof length;
  }
  const std::string_view value(reinterpret_cast<const char*>(data), size);

  const ByteRange range = tallowmere::ParseByteRange(value, length);
  switch (range.kind) {
    case ByteRange::Whole:
      break;
    case ByteRange::Partial:
      FUZZ_CHECK(length > 0, "a part of an empty file");
      FUZZ_CHECK(range.first >= 0 && range.first <= range.last, "a part that runs backwards");
      FUZZ_CHECK(range.last < length, "a part past the end of the file");
      break;
    case ByteRange::Unsatisfiable:
      break;
    default:
      FUZZ_CHECK(false, "an unknown kind of range");
  }
  return 0;
}
