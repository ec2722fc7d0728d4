#include "http/http_date.h"

#include <array>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};  // from 1970-01-01
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int64_t kSecondsPerDay = 86400;
/// 9999-12-31 23:59:59, the last moment a four-digit year can write.
constexpr int64_t kLastWritable = 253402300799;

/// Days from 1970-01-01 to the given civil date (proleptic Gregorian), by the usual era count.
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) noexcept {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}
static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(2000, 3, 1) == 11017);

/// The civil date of a day counted from 1970-01-01.
struct CivilDate {
  uint32_t year;
  uint32_t month;
  uint32_t day;
};
/// For the days a written date can have (0 to 9999-12-31): unsigned 32-bit arithmetic, whose
/// divisions by constants the compiler turns into a few multiplications.
constexpr CivilDate CivilFromDays(uint32_t days) noexcept {
  days += 719468;
  const uint32_t era = days / 146097;
  const uint32_t dayOfEra = days - era * 146097;
  const uint32_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint32_t shifted = (5 * dayOfYear + 2) / 153;
  const uint32_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const uint32_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}
static_assert(CivilFromDays(11017).year == 2000 && CivilFromDays(11017).month == 3);

constexpr bool LeapYear(int64_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int DaysInMonth(int64_t year, int month) noexcept {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

/// Writes `value` (0 to 99) as two decimal digits, from a table of all hundred pairs.
void PutTwoDigits(char* out, uint32_t value) noexcept {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  out[0] = kPairs[2 * value];
  out[1] = kPairs[2 * value + 1];
}

/// Reads a date form left to right; each step takes what it expects or fails the whole read.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool AtEnd() const noexcept { return at_ == text_.size(); }

  /// Takes `literal`, its letters in any case.
  bool Take(std::string_view literal) noexcept {
    if (!EqualsIgnoringCase(text_.substr(at_, literal.size()), literal)) return false;
    at_ += literal.size();
    return true;
  }

  /// Takes exactly `count` decimal digits.
  bool Digits(int count, int64_t& value) noexcept {
    if (text_.size() - at_ < static_cast<std::size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[at_ + static_cast<std::size_t>(i)];
      if (!IsDecimalDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    at_ += static_cast<std::size_t>(count);
    return true;
  }

  /// Takes one of `names` (without regard to ASCII case); its index.
  template <std::size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& index) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      if (EqualsIgnoringCase(text_.substr(at_, names[i].size()), names[i])) {
        at_ += names[i].size();
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  /// Takes "HH:MM:SS".
  bool TimeOfDay(int64_t& hour, int64_t& minute, int64_t& second) noexcept {
    return Digits(2, hour) && Take(":") && Digits(2, minute) && Take(":") && Digits(2, second);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

/// The moment of a civil date and time, when all of them are in range.
std::optional<int64_t> Moment(int64_t year, int month, int64_t day, int64_t hour, int64_t minute,
                              int64_t second) {
  if (day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, static_cast<int>(day)) * kSecondsPerDay + hour * 3600 +
         minute * 60 + second;
}

/// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<int64_t> ImfFixdate(std::string_view text) {
  DateScanner scan(text);
  int weekday = 0;
  int month = 0;
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!(scan.Name(kDayNames, weekday) && scan.Take(", ") && scan.Digits(2, day) && scan.Take(" ") &&
        scan.Name(kMonthNames, month) && scan.Take(" ") && scan.Digits(4, year) && scan.Take(" ") &&
        scan.TimeOfDay(hour, minute, second) && scan.Take(" GMT") && scan.AtEnd())) {
    return std::nullopt;
  }
  return Moment(year, month + 1, day, hour, minute, second);
}

/// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year below 70 is read as 20xx, else 19xx.
std::optional<int64_t> Rfc850Date(std::string_view text) {
  DateScanner scan(text);
  int weekday = 0;
  int month = 0;
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!(scan.Name(kLongDayNames, weekday) && scan.Take(", ") && scan.Digits(2, day) &&
        scan.Take("-") && scan.Name(kMonthNames, month) && scan.Take("-") &&
        scan.Digits(2, year) && scan.Take(" ") && scan.TimeOfDay(hour, minute, second) &&
        scan.Take(" GMT") && scan.AtEnd())) {
    return std::nullopt;
  }
  return Moment(year + (year < 70 ? 2000 : 1900), month + 1, day, hour, minute, second);
}

/// "Sun Nov  6 08:49:37 1994"
std::optional<int64_t> AsctimeDate(std::string_view text) {
  DateScanner scan(text);
  int weekday = 0;
  int month = 0;
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!(scan.Name(kDayNames, weekday) && scan.Take(" ") && scan.Name(kMonthNames, month) &&
        scan.Take(" ") && ((scan.Take(" ") && scan.Digits(1, day)) || scan.Digits(2, day)) &&
        scan.Take(" ") && scan.TimeOfDay(hour, minute, second) && scan.Take(" ") &&
        scan.Digits(4, year) && scan.AtEnd())) {
    return std::nullopt;
  }
  return Moment(year, month + 1, day, hour, minute, second);
}

}  // namespace

int64_t WritableMoment(int64_t unixSeconds) noexcept {
  if (unixSeconds < 0) return 0;
  return unixSeconds > kLastWritable ? kLastWritable : unixSeconds;
}

void WriteHttpDate(int64_t unixSeconds, char (&out)[kHttpDateLength]) noexcept {
  const auto moment = static_cast<uint64_t>(WritableMoment(unixSeconds));
  const auto days = static_cast<uint32_t>(moment / kSecondsPerDay);
  const auto inDay = static_cast<uint32_t>(moment % kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  // "Www, DD Mmm YYYY HH:MM:SS GMT", written byte by byte.
  const std::string_view day = kDayNames[static_cast<std::size_t>(days % 7)];
  const std::string_view month = kMonthNames[static_cast<std::size_t>(date.month - 1)];
  out[0] = day[0];
  out[1] = day[1];
  out[2] = day[2];
  out[3] = ',';
  out[4] = ' ';
  PutTwoDigits(&out[5], date.day);
  out[7] = ' ';
  out[8] = month[0];
  out[9] = month[1];
  out[10] = month[2];
  out[11] = ' ';
  PutTwoDigits(&out[12], date.year / 100);
  PutTwoDigits(&out[14], date.year % 100);
  out[16] = ' ';
  PutTwoDigits(&out[17], inDay / 3600);
  out[19] = ':';
  PutTwoDigits(&out[20], inDay / 60 % 60);
  out[22] = ':';
  PutTwoDigits(&out[23], inDay % 60);
  out[25] = ' ';
  out[26] = 'G';
  out[27] = 'M';
  out[28] = 'T';
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  text = TrimBlanksAndTabs(text);
  if (auto moment = ImfFixdate(text)) return moment;
  if (auto moment = Rfc850Date(text)) return moment;
  return AsctimeDate(text);
}

}  // namespace tallowmere
