// The local time zone's offset from UTC: on Linux as the process's TZ setting gives it, on
// Windows as the system's time-zone setting gives it (Wine takes the TZ it was started with).
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace sequelle
