#pragma once
// The number at the start of a text, as option values and byte positions are read. Never fails
// and never reads the locale: a text that does not begin with a number reads as 0.

#include <cstdint>
#include <string_view>

namespace tallowmere {

/// The decimal number that starts `text` after any blanks or tabs: an optional sign, digits with
/// an optional decimal point, an optional exponent; reading stops at the first character that
/// cannot continue it. 0 when the text does not begin with a number.
double LeadingNumber(std::string_view text);

/// `value` rounded to the nearest whole number, a half going to the even neighbour, clamped to
/// the 64-bit range (NaN gives 0).
int64_t RoundHalfEven(double value);

}  // namespace tallowmere
