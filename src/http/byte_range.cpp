#include "http/byte_range.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// Reads a Range value left to right; every step either takes what it expects or leaves the
/// position alone.
class RangeScanner {
 public:
  explicit RangeScanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ >= text_.size(); }

  void SkipBlanks() {
    while (!AtEnd() && IsBlankOrTab(text_[position_])) ++position_;
  }

  /// Takes `c` when it is next.
  bool Take(char c) {
    if (AtEnd() || text_[position_] != c) return false;
    ++position_;
    return true;
  }

  /// Takes a run of decimal digits; a value beyond the 64-bit range stays at its largest value,
  /// which every caller then reads as "huge".
  std::optional<int64_t> TakeNumber() {
    const std::size_t start = position_;
    int64_t value = 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    while (!AtEnd() && IsDecimalDigit(text_[position_])) {
      const int digit = text_[position_] - '0';
      value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
      ++position_;
    }
    if (position_ == start) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

/// A range of bytes `first` to `last` of the file.
ByteRange PartialRange(int64_t first, int64_t last) {
  return ByteRange{ByteRange::Partial, first, last};
}

}  // namespace

ByteRange ParseByteRange(std::string_view value, int64_t length) {
  const ByteRange whole{};
  const ByteRange unsatisfiable{ByteRange::Unsatisfiable, 0, -1};
  if (length < 0) length = 0;

  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || !EqualsIgnoringCase(value.substr(0, kUnit.size()), kUnit)) {
    return whole;  // absent, or another unit: the header is ignored
  }
  RangeScanner scan(value.substr(kUnit.size()));
  scan.SkipBlanks();

  if (scan.Take('-')) {
    // The last N bytes.
    scan.SkipBlanks();
    const std::optional<int64_t> count = scan.TakeNumber();
    scan.SkipBlanks();
    if (!count || !scan.AtEnd()) return whole;
    if (*count == 0 || length == 0) return unsatisfiable;
    return PartialRange(*count >= length ? 0 : length - *count, length - 1);
  }

  const std::optional<int64_t> first = scan.TakeNumber();
  if (!first) return whole;
  scan.SkipBlanks();
  if (!scan.Take('-')) return whole;
  scan.SkipBlanks();
  const std::optional<int64_t> last = scan.TakeNumber();
  scan.SkipBlanks();
  // Anything else left over (a comma for a second range among it) makes the value unusable.
  if (!scan.AtEnd()) return whole;

  if (last && *last < *first) return whole;  // not a valid range: ignored, as HTTP says
  if (*first >= length) return unsatisfiable;
  return PartialRange(*first, last ? std::min(*last, length - 1) : length - 1);
}

}  // namespace tallowmere
