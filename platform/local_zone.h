// The local time zone's offset from UTC, as the process's TZ setting gives it.
#pragma once

#include <cstdint>

namespace sequelle {

// Seconds east of UTC that the local zone had at `unixSeconds` (seconds since 1970-01-01
// 00:00:00 UTC), daylight saving included: 28800 for Asia/Shanghai, 7200 for Berlin in summer.
// Reads TZ again on every call, so a change of the environment takes effect at once. 0 when the
// system cannot tell (an instant out of its range).
std::int64_t LocalUtcOffsetAt(std::int64_t unixSeconds);

}  // namespace sequelle
