// Local wall-clock times without a zone, and durations as short texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sequelle {

// A local wall-clock date and time in whole seconds, counted from 0001-01-01 00:00:00 as if
// every day had 86400 seconds. Compared by value alone.
struct LocalDateTime {
  std::int64_t seconds = 0;
  auto operator<=>(const LocalDateTime&) const = default;
};

struct CivilTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

inline constexpr int kMinYear = 1;
inline constexpr int kMaxYear = 9999;

// Nothing for a date or time that does not exist (month 13, 30 February, hour 24, year 0).
std::optional<LocalDateTime> MakeLocalDateTime(const CivilTime& civil);
CivilTime ToCivil(LocalDateTime time);
// `time` plus `seconds`; nothing when the result would leave years 1 to 9999.
std::optional<LocalDateTime> AddSeconds(LocalDateTime time, std::int64_t seconds);

// "2024-07-18 08:10:00", with `dateTimeSeparator` between the date and the time.
void AppendWallClockText(std::string& text, LocalDateTime time, char dateTimeSeparator = ' ');
// The wall-clock time written "YYYY-MM-DD?HH:MM:SS" at the start of `text`, `?` being one of
// `separators`; nothing for another text or a time that does not exist.
std::optional<LocalDateTime> ParseWallClockText(std::string_view text, std::string_view separators);

// Durations with the 100-nanosecond resolution of the progress displays.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

struct TobrenDateTimeExtension {
  // "1h2m3s450ms": days, hours, minutes, seconds and milliseconds, each cut toward zero, the
  // parts that are 0 left out; "" for zero and for a negative duration.
  static std::string ToFriendlyDisplayShort(Ticks span);
  // 1970-01-01 00:00:00 UTC as wall-clock time in a zone `utcOffsetSeconds` east of UTC (the
  // local zone's offset then: LocalUtcOffsetAt(0) of platform/local_zone.h).
  static LocalDateTime UnixEpochLocal(std::int64_t utcOffsetSeconds);
};

}  // namespace sequelle
