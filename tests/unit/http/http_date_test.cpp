/*
 * Checks the conversion between seconds since 1970 and HTTP date text in both directions. One
 * table is written with HttpDate and, where the value fits, read back with ParseHttpDate, so the
 * two must agree. A second table feeds ParseHttpDate alone, with the accepted spellings and with
 * near misses. A failure prints the row's own value or text, which tells the rows apart.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/reference_forms.h"

namespace tallowmere {
namespace {

TEST(HttpDateTest, WritesImfFixdate) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  // a leap day of a century year
      {1709164799, "Wed, 28 Feb 2024 23:59:59 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 has no 29 February
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      // Outside the years a date can be written in: the nearest end.
      {-1, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpDate(c.seconds), c.text) << c.seconds;
    // Clamped rows have no way back: -1 is written as the text of second 0, which would parse to 0
    // and not to -1. Only values from 0 to the last second of 9999 can make the round trip.
    if (c.seconds >= 0 && c.seconds <= 253402300799) {
      EXPECT_EQ(ParseHttpDate(c.text), std::optional<int64_t>(c.seconds)) << c.text;
    }
  }
}

TEST(HttpDateTest, ReadsTheThreeFormsAndRefusesTheRest) {
  // The expectation is an optional so that a refusal differs from the epoch: Thursday, 01-Jan-70
  // must give 0, while an unreadable text must give no value at all.
  const std::optional<int64_t> kNov6 = 784111777;
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6},
      {"Sun Nov  6 08:49:37 1994", kNov6},
      {"Sun Nov 06 08:49:37 1994", kNov6},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\t", kNov6},
      {"sun, 06 nov 1994 08:49:37 gmt", kNov6},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Friday, 01-Jan-38 00:00:00 GMT", 2145916800},  // a two-digit year below 70 is 20xx
      // Not an HTTP date, or no real moment: ignored by every caller.
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT; length=123", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tallowmere
