/*
 * Feeds tables to LeadingNumber, which reads the number a text begins with, and to RoundHalfEven,
 * which turns a double into an int64_t. Neither reports an error: text without a number gives 0, a
 * number too large for a double gives infinity, and rounding stops at the int64_t limits.
 */
#include "http/leading_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tallowmere {
namespace {

// Reading stops at the first character that cannot continue the number, so 1.2.3 gives 1.2 and
// 0x10 gives the 0 before the x. An exponent counts only with digits: 5e+ stays 5. Leading spaces
// and tabs are skipped, a newline is not.
TEST(LeadingNumberTest, ReadsOnlyTheDecimalPrefix) {
  const struct {
    std::string text;
    double expected;
  } cases[] = {
      {"1.0", 1.0},     {"80.5", 80.5},  {".5", 0.5},      {"5.", 5.0},     {"-3", -3.0},
      {"+4", 4.0},      {"abc", 0.0},    {"", 0.0},        {"1e3", 1000.0}, {"1E3", 1000.0},
      {"2.5e-1", 0.25}, {"3e+2", 300.0}, {"  7x", 7.0},    {"\t9", 9.0},    {"12,34", 12.0},
      {"5e", 5.0},      {"5e+", 5.0},    {"5ex", 5.0},     {"6-7", 6.0},    {"1.2.3", 1.2},
      {"0x10", 0.0},    {"inf", 0.0},    {"-inf", 0.0},    {"nan", 0.0},    {"infinity", 0.0},
      {"-", 0.0},       {"+", 0.0},      {".", 0.0},       {"-.5", -0.5},   {"- 5", 0.0},
      {"\n5", 0.0},     {"007", 7.0},    {"1 000", 1.0},   {"e5", 0.0},     {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(LeadingNumberTest, OverflowGivesInfinityOfTheRightSign) {
  EXPECT_EQ(LeadingNumber("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(LeadingNumber("-1e999999999999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(LeadingNumber(std::string(400, '9')), std::numeric_limits<double>::infinity());
  // A zero mantissa stays zero, so a large exponent alone must not be taken for overflow.
  EXPECT_EQ(LeadingNumber("0.0000e400"), 0.0);
}

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
  const struct {
    double value;
    int64_t expected;
  } cases[] = {
      {80.5, 80},  {81.5, 82}, {0.5, 0},   {1.5, 2},   {2.5, 2},   {-0.5, 0},
      {-1.5, -2},  {-2.5, -2}, {2.4, 2},   {2.6, 3},   {-2.6, -3}, {0.0, 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {9223372036854775808.0, std::numeric_limits<int64_t>::max()},
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
      {4503599627370497.0, 4503599627370497},  // 2^52 + 1, no fraction left to round
  };
  // 2^63 as a double is one above the int64_t maximum, where a plain cast would be undefined; the
  // maximum is expected instead.
  for (const auto& c : cases) {
    EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
  }
  EXPECT_EQ(RoundHalfEven(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(RoundHalfEven(std::numeric_limits<double>::infinity()),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(RoundHalfEven(-std::numeric_limits<double>::infinity()),
            std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace tallowmere
