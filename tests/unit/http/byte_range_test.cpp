/*
 * Runs range header values against file lengths and checks whether the answer is the whole file, a
 * part of it or unsatisfiable. A table pins the exact result for each form of value, and a second
 * test checks the bounds of whatever partial answers come out of small and empty files.
 */
#include "http/byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tallowmere {
namespace {

// The 5 is widened before the shift, because 5 * 2^30 = 5368709120 does not fit in a 32-bit int.
constexpr int64_t kFiveGiB = int64_t{5} << 30;
constexpr ByteRange::Kind W = ByteRange::Whole;
constexpr ByteRange::Kind P = ByteRange::Partial;
constexpr ByteRange::Kind U = ByteRange::Unsatisfiable;

struct RangeCase {
  std::string value;
  int64_t length;
  ByteRange::Kind kind;
  // Rows that expect no partial answer leave out both offsets, and the test then does not compare
  // them.
  int64_t first = 0;
  int64_t last = -1;
};

// A value that can't be used falls back to the whole file, while a well-formed one that reaches no
// byte is unsatisfiable. Reversed bounds count as unusable even past the end, so 2000-100 of 1000
// gives the whole file. An end beyond the file is cut to its last byte, and a suffix counts from
// the end: -500 of 1000 is 500 to 999, and -5000 is all of it. Numbers too large for 64 bits act
// as very large ones.
TEST(ParseByteRangeTest, TableOfValues) {
  const RangeCase cases[] = {
      // Ignored: absent, another unit, unusable, several ranges.
      {"", 1000, W},
      {"items=0-5", 1000, W},
      {"bytes 0-5", 1000, W},
      {"bytes", 1000, W},
      {"bytes=", 1000, W},
      {"bytes=-", 1000, W},
      {"bytes=x-5", 1000, W},
      {"bytes=5-x", 1000, W},
      {"bytes=5", 1000, W},
      {"bytes=0-5,10-20", 1000, W},
      {"bytes=0-5,", 1000, W},
      {"bytes=+5-", 1000, W},
      {"bytes=-+5", 1000, W},
      {"bytes=1.5-", 1000, W},
      {"bytes=5--6", 1000, W},
      {"bytes=200-100", 1000, W},
      {"bytes=2000-100", 1000, W},
      // Starting ranges; the open start too, which media players ask to learn a file can seek.
      {"bytes=0-", 1000, P, 0, 999},
      {"bytes=00-", 1000, P, 0, 999},
      {"bytes=0-", 0, U},
      {"bytes=100-", 1000, P, 100, 999},
      {"bytes=100-199", 1000, P, 100, 199},
      {"bytes=100-100", 1000, P, 100, 100},
      {"bytes=0-0", 1000, P, 0, 0},
      {"bytes=0-499", 1000, P, 0, 499},
      {"bytes=999-", 1000, P, 999, 999},
      {"bytes=100-5000", 1000, P, 100, 999},
      {"BYTES=100-", 1000, P, 100, 999},
      {"Bytes=100-199", 1000, P, 100, 199},
      {"bytes= 100 - 199 ", 1000, P, 100, 199},
      {"bytes=\t100\t-\t", 1000, P, 100, 999},
      {"bytes=100-99999999999999999999999", 1000, P, 100, 999},
      {"bytes=1000-", 1000, U},
      {"bytes=1005-2000", 1000, U},
      {"bytes=0-0", 0, U},
      {"bytes=3-", 0, U},
      {"bytes=99999999999999999999999-", 1000, U},
      {"bytes=18446744073709551617-", 1000, U},  // 2^64 + 1 must not wrap round to 1
      {"bytes=0-18446744073709551617", 1000, P, 0, 999},
      // Suffix ranges.
      {"bytes=-500", 1000, P, 500, 999},
      {"bytes=-1", 1000, P, 999, 999},
      {"bytes=-1000", 1000, P, 0, 999},
      {"bytes=-5000", 1000, P, 0, 999},
      {"bytes= - 10", 1000, P, 990, 999},
      {"bytes=-99999999999999999999999", 1000, P, 0, 999},
      {"bytes=-18446744073709551617", 1000, P, 0, 999},
      {"bytes=-0", 1000, U},
      {"bytes=-5", 0, U},
      // Files beyond 4 GiB keep 64-bit offsets.
      {"bytes=4294967296-", kFiveGiB, P, int64_t{1} << 32, kFiveGiB - 1},
      {"bytes=4294967296-4294967300", kFiveGiB, P, int64_t{1} << 32, (int64_t{1} << 32) + 4},
      {"bytes=-10", kFiveGiB, P, kFiveGiB - 10, kFiveGiB - 1},
      {"bytes=5368709120-", kFiveGiB, U},
      {"bytes=5368709119-", kFiveGiB, P, kFiveGiB - 1, kFiveGiB - 1},
  };
  for (const auto& c : cases) {
    const ByteRange r = ParseByteRange(c.value, c.length);
    EXPECT_EQ(r.kind, c.kind) << '"' << c.value << "\" of " << c.length;
    // Offsets have a meaning for partial answers only, so other kinds are judged by kind alone.
    if (c.kind == P) {
      EXPECT_EQ(r.first, c.first) << c.value << " of " << c.length;
      EXPECT_EQ(r.last, c.last) << c.value << " of " << c.length;
    }
  }
}

TEST(ParseByteRangeTest, PartialAnswersStayInsideTheFile) {
  // Every partial answer must name bytes that exist, whatever the value asks for.
  const std::string values[] = {"bytes=0-",  "bytes=1-",  "bytes=-1",   "bytes=-7", "bytes=3-4",
                                "bytes=6-",  "bytes=0-9", "bytes=2-2",  "bytes=-100"};
  // Length 0 has no byte to name, so no value may yield a partial answer for it: the three checks
  // below could not all hold.
  for (const int64_t length : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{7}}) {
    for (const auto& value : values) {
      const ByteRange r = ParseByteRange(value, length);
      // This test does not ask which values are partial, which is the table's job.
      if (r.kind != P) continue;
      EXPECT_LE(0, r.first) << value << " of " << length;
      EXPECT_LE(r.first, r.last) << value << " of " << length;
      // The last offset is inclusive and so must stay below the length: a suffix of 7 on a file of
      // 2 bytes has to end at 1.
      EXPECT_LT(r.last, length) << value << " of " << length;
    }
  }
}

}  // namespace
}  // namespace tallowmere
