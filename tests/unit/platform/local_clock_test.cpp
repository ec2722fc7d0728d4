/*
 * Checks the local clock from two sides: the text forms that NowLocal gives for the present
 * moment, and the separate parts that LocalPartsAt works out for given Unix seconds. The first
 * test reads the real clock, so it can check only layout and ranges. The second fixes both the
 * instant and the zone, so it can compare exact values. The zone is process-wide state held in TZ,
 * so each case sets it through a guard before converting and puts it back afterwards.
 */
#include "platform/local_clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tallowmere {
namespace {

/// Whether `text` has digits everywhere but at the separator positions, which hold `separator`.
bool FixedForm(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A 'd' in the pattern asks for a digit; other characters must match themselves. The cast
    // matters because isdigit is undefined for a negative char.
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
      return false;
  }
  return true;
}

TEST(LocalClock, DateAndTimeHaveTheirFixedForms) {
  const LocalDateTime now = NowLocal();
  EXPECT_TRUE(FixedForm(now.date, "dd-dd-dddd")) << now.date;
  EXPECT_TRUE(FixedForm(now.time, "dd:dd:dd")) << now.time;
  const int month = std::stoi(now.date.substr(0, 2));
  const int day = std::stoi(now.date.substr(3, 2));
  const int hour = std::stoi(now.time.substr(0, 2));
  EXPECT_TRUE(month >= 1 && month <= 12);
  EXPECT_TRUE(day >= 1 && day <= 31);
  EXPECT_TRUE(hour >= 0 && hour <= 23);
}

/// Sets the process's time zone for one test and puts the old one back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  // Empty when TZ was not set at all, which is not the same as set to an empty text, so the
  // destructor then removes the variable.
  std::optional<std::string> previous_;
};

TEST(LocalClock, PartsCarryTheZonesOffsetSummerTimeIncluded) {
  // POSIX zone rules written out, so no zone database is needed.
  const struct {
    // POSIX offsets count westwards: "-5:30" lies east of Greenwich and gives +19800 seconds, so
    // 01:46:40 UTC reads 07:16:40.
    const char* zone;
    int64_t unixSeconds;
    LocalTimeParts expected;
  } cases[] = {
      {"UTC0", 0, {1970, 1, 1, 0, 0, 0, 0}},
      {"<+0530>-5:30", 1000000000, {2001, 9, 9, 7, 16, 40, 19800}},
      {"<-0330>3:30", 1705320000, {2024, 1, 15, 8, 30, 0, -12600}},
      {"EST5EDT,M3.2.0,M11.1.0", 1705320000, {2024, 1, 15, 7, 0, 0, -18000}},
      {"EST5EDT,M3.2.0,M11.1.0", 1720094400, {2024, 7, 4, 8, 0, 0, -14400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ZoneGuard zone(c.zone);
    const LocalTimeParts got = LocalPartsAt(c.unixSeconds);
    EXPECT_EQ(got.year, c.expected.year);
    EXPECT_EQ(got.month, c.expected.month);
    EXPECT_EQ(got.day, c.expected.day);
    EXPECT_EQ(got.hour, c.expected.hour);
    EXPECT_EQ(got.minute, c.expected.minute);
    EXPECT_EQ(got.second, c.expected.second);
    EXPECT_EQ(got.utcOffsetSeconds, c.expected.utcOffsetSeconds);
  }
}

}  // namespace
}  // namespace tallowmere
