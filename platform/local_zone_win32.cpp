#include <windows.h>

#include <cstdint>
#include <limits>

#include "platform/local_zone.h"

namespace sequelle {
namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

std::int64_t LocalUtcOffsetAt(std::int64_t unixSeconds) {
  if (unixSeconds < -kSecondsFrom1601To1970 ||
      unixSeconds > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond - kSecondsFrom1601To1970) {
    return 0;
  }
  const auto ticks = static_cast<std::uint64_t>((unixSeconds + kSecondsFrom1601To1970) * kTicksPerSecond);
  const FILETIME utcFile{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&utcFile, &utc)) return 0;
  // Read on every call, so that a change of the system's zone takes effect at once. The dynamic
  // zone has rules for each year: a summer of 2006 in New York is dated by the rules of 2006,
  // not today's. (SystemTimeToTzSpecificLocalTimeEx would do both steps, but Wine lacks it.)
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
  auto toLocal = [&](USHORT year, SYSTEMTIME& local) {
    TIME_ZONE_INFORMATION rules{};
    return ::GetTimeZoneInformationForYear(year, &zone, &rules) &&
           ::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local);
  };
  SYSTEMTIME local{};
  if (!toLocal(utc.wYear, local)) return 0;
  // Near New Year the local year is not UTC's, and its own rules apply.
  if (local.wYear != utc.wYear && !toLocal(local.wYear, local)) return 0;
  FILETIME localFile{};
  if (!::SystemTimeToFileTime(&local, &localFile)) return 0;
  return (TicksOf(localFile) - TicksOf(utcFile)) / kTicksPerSecond;
}

}  // namespace sequelle
