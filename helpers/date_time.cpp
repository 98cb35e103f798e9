/*
 * Converts between calendar fields, text and one number, the seconds since 0001-01-01 00:00:00 on
 * a wall clock without zone or leap seconds. DaysFromCivil and CivilFromDays carry the calendar
 * arithmetic and must remain exact inverses. Fields from a caller or from parsed text pass the
 * range checks of MakeLocalDateTime before they become a time, and AddSeconds holds its sums to
 * the same upper end.
 */
#include "helpers/date_time.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "helpers/digits.h"

namespace sequelle {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 0001-01-01 (proleptic Gregorian), after the well-known civil-from-days algorithms.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so a leap day falls at the end of a year; January and February
  // belong to the year before.
  year -= month <= 2;
  // Subtracting 399 first makes the division round down for negative years, which keeps yearOfEra
  // within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146,097 days. The two constants differ by 306, the days from 1 March of year 0
  // to 0001-01-01, which therefore becomes day 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468 + 719162;  // 719162: 0001-01-01 to 1970-01-01
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  // Moves day 0 back to a count from 1 March of year 0. Day 0 becomes 306, which gives year 0,
  // month index 10 and day 1 below, and ends as 0001-01-01.
  days += 719468 - 719162;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The corrections take out the leap days, so that dividing by 365 does not run into the next
  // year near a year's end.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February get back the year that the March-based count took from them.
  year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, as it indexes the table.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

const std::int64_t kMaxSeconds = (DaysFromCivil(kMaxYear, 12, 31) + 1) * kSecondsPerDay - 1;

}  // namespace

std::optional<LocalDateTime> MakeLocalDateTime(const CivilTime& c) {
  // The month is tested before DaysInMonth is called, and the order must stay so. A second of 60
  // is refused.
  if (c.year < kMinYear || c.year > kMaxYear || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
      c.second < 0 || c.second > 59) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  return LocalDateTime{days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second};
}

CivilTime ToCivil(LocalDateTime time) {
  CivilTime civil;
  std::int64_t days = time.seconds / kSecondsPerDay;
  std::int64_t rest = time.seconds % kSecondsPerDay;
  // Division truncates toward zero, so a negative time borrows a day: -1 second becomes day -1
  // with 86,399 seconds left, that is 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  CivilFromDays(days, civil.year, civil.month, civil.day);
  civil.hour = static_cast<int>(rest / 3600);
  civil.minute = static_cast<int>(rest / 60 % 60);
  civil.second = static_cast<int>(rest % 60);
  return civil;
}

std::optional<LocalDateTime> AddSeconds(LocalDateTime time, std::int64_t seconds) {
  std::int64_t sum = 0;
  // The overflow test comes first, so `sum` is compared only when it is a true sum. Results before
  // 0001-01-01 or after the last second of kMaxYear give no value.
  if (__builtin_add_overflow(time.seconds, seconds, &sum) || sum < 0 || sum > kMaxSeconds) return std::nullopt;
  return LocalDateTime{sum};
}

std::string TobrenDateTimeExtension::ToFriendlyDisplayShort(Ticks span) {
  using namespace std::chrono;
  if (span <= Ticks::zero()) return "";
  // Days are not wrapped, while each smaller unit keeps its remainder and is left out when zero:
  // 90,061,500 milliseconds give "1d1h1m1s500ms", and 3,600,005 give "1h5ms". A span shorter than
  // one millisecond gives empty text.
  const auto days = duration_cast<duration<std::int64_t, std::ratio<86400>>>(span);
  const auto hours = duration_cast<std::chrono::hours>(span) % 24;
  const auto minutes = duration_cast<std::chrono::minutes>(span) % 60;
  const auto secs = duration_cast<std::chrono::seconds>(span) % 60;
  const auto millis = duration_cast<std::chrono::milliseconds>(span) % 1000;
  std::string text;
  if (days.count() > 0) text += fmt::format("{}d", days.count());
  if (hours.count() > 0) text += fmt::format("{}h", hours.count());
  if (minutes.count() > 0) text += fmt::format("{}m", minutes.count());
  if (secs.count() > 0) text += fmt::format("{}s", secs.count());
  if (millis.count() > 0) text += fmt::format("{}ms", millis.count());
  return text;
}

LocalDateTime TobrenDateTimeExtension::UnixEpochLocal(std::int64_t utcOffsetSeconds) {
  // With an offset of 28,800 seconds the result reads 1970-01-01 08:00:00.
  return LocalDateTime{DaysFromCivil(1970, 1, 1) * kSecondsPerDay + utcOffsetSeconds};
}

void AppendWallClockText(std::string& text, LocalDateTime time, char dateTimeSeparator) {
  const CivilTime civil = ToCivil(time);
  AppendDigits(text, civil.year, 4);
  text += '-';
  AppendDigits(text, civil.month, 2);
  text += '-';
  AppendDigits(text, civil.day, 2);
  text += dateTimeSeparator;
  AppendDigits(text, civil.hour, 2);
  text += ':';
  AppendDigits(text, civil.minute, 2);
  text += ':';
  AppendDigits(text, civil.second, 2);
}

std::optional<LocalDateTime> ParseWallClockText(std::string_view text, std::string_view separators) {
  CivilTime civil;
  // The length test must stay first, since it guards the fixed positions read after it. Text
  // beyond the 19th character is ignored, so "2024-07-18 08:00:00.5" reads as 08:00:00.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || separators.find(text[10]) == std::string_view::npos ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (!ReadFixedDigits(text, 0, 4, civil.year) || !ReadFixedDigits(text, 5, 2, civil.month) ||
      !ReadFixedDigits(text, 8, 2, civil.day) || !ReadFixedDigits(text, 11, 2, civil.hour) ||
      !ReadFixedDigits(text, 14, 2, civil.minute) || !ReadFixedDigits(text, 17, 2, civil.second)) {
    return std::nullopt;
  }
  // Digits in the right places can still name no date: "2024-02-30 00:00:00" is turned down here.
  return MakeLocalDateTime(civil);
}

}  // namespace sequelle
