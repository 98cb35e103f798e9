// The local time zone's offset from UTC: on Linux as the process's TZ setting gives it, on
// Windows as the system's time-zone setting gives it (Wine takes the TZ it was started with).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/date_time.h"
#include "helpers/result.h"

namespace sequelle {

// Takes `name`, a zone of the IANA database ("Asia/Shanghai", "Etc/GMT-8", "UTC"), as this
// process's local zone from now on: the zone of the cameras, whose wall clock the names and the
// day files are dated on. Fails, changing nothing, with the reason when the name is not a zone
// this system knows: on Linux one of its zoneinfo files; on Windows, which keeps no IANA zones,
// UTC and the fixed offsets Etc/GMT-14 to Etc/GMT+12 only.
Result<void> UseZone(const std::string& name);

// Seconds east of UTC that the local zone had at `unixSeconds` (seconds since 1970-01-01
// 00:00:00 UTC), daylight saving included: 28800 for Asia/Shanghai, 7200 for Berlin in summer.
// Reads the setting again on every call, so a change takes effect at once. Windows applies the
// zone's rules of that instant's year, as far as its zone data goes back. 0 when the system cannot
// tell (an instant out of its range).
std::int64_t LocalUtcOffsetAt(std::int64_t unixSeconds);

// The local wall-clock time at `unixSeconds`.
LocalDateTime WallClockAt(std::int64_t unixSeconds);
// The present moment on the local wall clock.
LocalDateTime NowOnTheWallClock();
// The instant (Unix seconds) a local wall-clock time stands for. A time the zone has twice (the
// hour that repeats when summer time ends) is the earlier instant; one it skips (the hour lost
// when summer time begins) is read with the offset from before the change (02:30 in Berlin on
// 2024-03-31 is 01:30Z).
std::int64_t InstantOfWallClock(LocalDateTime local);
// The instant a local wall-clock time stands for (InstantOfWallClock), written in UTC as
// containers keep a creation time: "2024-07-18T00:00:00Z".
std::string UtcTextOf(LocalDateTime local);
// A time as containers give it back, as local wall-clock time: "2024-07-18T00:00:00.000000Z"
// (Matroska), "2024-07-18T00:00:00Z" (MP4 with use_metadata_tags), with an offset ("+08:00",
// "+0800"), or without a zone, which ffmpeg reads as local time already. Nothing for another
// text.
std::optional<LocalDateTime> WallClockOfTimeText(std::string_view text);

}  // namespace sequelle
