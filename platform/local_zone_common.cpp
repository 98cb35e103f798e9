// What both systems share of the local zone: wall-clock times and instants, from the offset
// that each system's LocalUtcOffsetAt gives.
#include <algorithm>
#include <ctime>

#include "helpers/digits.h"
#include "platform/local_zone.h"

namespace sequelle {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// 1970-01-01 00:00:00 read as a wall-clock time.
std::int64_t EpochOnTheWallClock() {
  static const std::int64_t epoch = MakeLocalDateTime(CivilTime{.year = 1970})->seconds;
  return epoch;
}

}  // namespace

LocalDateTime WallClockAt(std::int64_t unixSeconds) {
  return LocalDateTime{unixSeconds + LocalUtcOffsetAt(unixSeconds) + EpochOnTheWallClock()};
}

LocalDateTime NowOnTheWallClock() { return WallClockAt(std::time(nullptr)); }

std::int64_t InstantOfWallClock(LocalDateTime local) {
  // Zones change their offset at most once within two days, so the offsets a day before and a
  // day after are the only candidates.
  const std::int64_t wall = local.seconds - EpochOnTheWallClock();  // the wall-clock time read as UTC
  const std::int64_t before = wall - LocalUtcOffsetAt(wall - kSecondsPerDay);
  const std::int64_t after = wall - LocalUtcOffsetAt(wall + kSecondsPerDay);
  const bool beforeFits = LocalUtcOffsetAt(before) == wall - before;
  const bool afterFits = LocalUtcOffsetAt(after) == wall - after;
  if (beforeFits && afterFits) return std::min(before, after);
  if (afterFits) return after;
  return before;  // fits, or the time was skipped: the offset from before the change
}

std::string UtcTextOf(LocalDateTime local) {
  std::string text;
  AppendWallClockText(text, LocalDateTime{InstantOfWallClock(local) + EpochOnTheWallClock()}, 'T');
  text += 'Z';
  return text;
}

std::optional<LocalDateTime> WallClockOfTimeText(std::string_view text) {
  const std::optional<LocalDateTime> wall = ParseWallClockText(text, "T ");
  if (!wall) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  if (rest.empty()) return wall;
  std::int64_t offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else if (rest.front() == '+' || rest.front() == '-') {
    int hours = 0;
    int minutes = 0;
    const bool colon = rest.size() == 6 && rest[3] == ':';
    if ((rest.size() != 5 && !colon) || !ReadFixedDigits(rest, 1, 2, hours) ||
        !ReadFixedDigits(rest, colon ? 4 : 3, 2, minutes)) {
      return std::nullopt;
    }
    offset = (hours * 3600 + minutes * 60) * (rest.front() == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return WallClockAt(wall->seconds - EpochOnTheWallClock() - offset);
}

}  // namespace sequelle
