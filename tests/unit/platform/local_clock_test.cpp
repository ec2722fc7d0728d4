#include "platform/local_clock.h"

#include <gtest/gtest.h>

#include <cctype>

namespace tallowmere {
namespace {

/// Whether `text` has digits everywhere but at the separator positions, which hold `separator`.
bool FixedForm(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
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

}  // namespace
}  // namespace tallowmere
