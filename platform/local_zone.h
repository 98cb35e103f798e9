// The local time zone's offset from UTC: on Linux as the process's TZ setting gives it, on
// Windows as the system's time-zone setting gives it (Wine takes the TZ it was started with).
#pragma once

#include <cstdint>

namespace sequelle {

// Seconds east of UTC that the local zone had at `unixSeconds` (seconds since 1970-01-01
// 00:00:00 UTC), daylight saving included: 28800 for Asia/Shanghai, 7200 for Berlin in summer.
// Reads the setting again on every call, so a change takes effect at once. Windows applies the
// zone's rules of that instant's year, as far as its zone data goes back. 0 when the system cannot
// tell (an instant out of its range).
std::int64_t LocalUtcOffsetAt(std::int64_t unixSeconds);

}  // namespace sequelle
