/*
 * Turns microseconds since 1970 into UTC text by splitting them into whole days, time of day and a
 * six-digit fraction.
 */
#include "media/libav_values.h"

#include <fmt/format.h>

#include <chrono>

namespace sequelle {

std::optional<std::string> TimestampText(std::int64_t microseconds) {
  using namespace std::chrono;
  constexpr std::int64_t kEndOf9999 = 253402300800;  // 10000-01-01, in seconds
  // Refusing negative input keeps the divisions and the remainder below non-negative; the upper
  // bound keeps the year at four digits.
  if (microseconds < 0 || microseconds / 1'000'000 >= kEndOf9999) return std::nullopt;
  const sys_seconds at{seconds(microseconds / 1'000'000)};
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss time(at - day);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), microseconds % 1'000'000);
}

}  // namespace sequelle
