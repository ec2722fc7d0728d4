#include "http/leading_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

/// The decimal exponent the magnitude of an out-of-range number roughly has: positive means it
/// overflowed, anything else that it underflowed. `mantissa` holds digits and at most one point.
int64_t RoughMagnitude(std::string_view mantissa, int64_t exponent) {
  const std::size_t point = mantissa.find('.');
  const std::size_t integerDigits = point == std::string_view::npos ? mantissa.size() : point;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    const int64_t position = i < integerDigits ? static_cast<int64_t>(integerDigits - i)
                                               : -static_cast<int64_t>(i - integerDigits - 1);
    return position + exponent;
  }
  return std::numeric_limits<int64_t>::min();  // all zeros: no magnitude at all
}

}  // namespace

double LeadingNumber(std::string_view text) {
  // The accepted characters are scanned here rather than by a library parser, which would also
  // take hexadecimal, "inf" and "nan" forms that an options file must not produce.
  std::size_t i = 0;
  while (i < text.size() && IsBlankOrTab(text[i])) ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  const std::size_t mantissaStart = i;
  std::size_t digits = 0;
  while (i < text.size() && IsDecimalDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDecimalDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  const std::size_t mantissaEnd = i;

  // An exponent counts only when digits follow the "e" and its sign; otherwise the number ends
  // before the "e".
  std::size_t end = mantissaEnd;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool exponentNegative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      exponentNegative = text[j] == '-';
      ++j;
    }
    if (j < text.size() && IsDecimalDigit(text[j])) {
      constexpr int64_t kSaturated = 1'000'000'000;  // far beyond any double's range
      while (j < text.size() && IsDecimalDigit(text[j])) {
        if (exponent < kSaturated) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (exponentNegative) exponent = -exponent;
      end = j;
    }
  }

  // from_chars takes no leading sign, so the span starts after it; it does not depend on the
  // locale's decimal point either.
  double magnitude = 0.0;
  const char* first = text.data() + mantissaStart;
  const char* last = text.data() + end;
  const auto [ptr, ec] = std::from_chars(first, last, magnitude, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    const int64_t rough =
        RoughMagnitude(text.substr(mantissaStart, mantissaEnd - mantissaStart), exponent);
    magnitude = rough > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{}) {
    return 0.0;  // cannot happen for a scanned span; no number is the documented answer
  }
  return negative ? -magnitude : magnitude;
}

int64_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact in a double; anything at or above it does not fit.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (value <= -kTwoTo63) return std::numeric_limits<int64_t>::min();

  // Worked out by hand instead of through the floating-point rounding mode, which a library
  // could have changed.
  const double below = std::floor(value);
  const double fraction = value - below;
  double rounded = below;
  if (fraction > 0.5) {
    rounded = below + 1.0;
  } else if (fraction == 0.5) {
    rounded = std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
  }
  if (rounded >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(rounded);
}

}  // namespace tallowmere
