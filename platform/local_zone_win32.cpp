#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/local_zone.h"

namespace sequelle {
namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The zone UseZone set, as its fixed offset in seconds east of UTC; kSystemZone for the
// system's own.
constexpr std::int64_t kSystemZone = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> fixedOffset{kSystemZone};

}  // namespace

Result<void> UseZone(const std::string& name) {
  // Windows knows its zones by names of its own, with no table of the IANA names: what it can
  // take without one is UTC and the IANA zones of fixed offsets. Their sign is POSIX's:
  // Etc/GMT-8 is eight hours east of Greenwich.
  if (name == "UTC" || name == "Etc/UTC" || name == "Etc/GMT" || name == "GMT") {
    fixedOffset = 0;
    return {};
  }
  constexpr std::string_view prefix = "Etc/GMT";
  if (name.size() > prefix.size() + 1 && name.starts_with(prefix) &&
      (name[prefix.size()] == '+' || name[prefix.size()] == '-')) {
    const char* digits = name.data() + prefix.size() + 1;
    const char* end = name.data() + name.size();
    int hours = 0;
    const auto [stop, error] = std::from_chars(digits, end, hours);
    const bool east = name[prefix.size()] == '-';
    if (error == std::errc() && stop == end && end - digits <= 2 && hours <= (east ? 14 : 12)) {
      fixedOffset = (east ? 1 : -1) * static_cast<std::int64_t>(hours) * 3600;
      return {};
    }
  }
  return Error{"Windows 上只能指定 UTC 或固定时差的时区 Etc/GMT-14 至 Etc/GMT+12（例如东八区为 Etc/GMT-8）"};
}

std::int64_t LocalUtcOffsetAt(std::int64_t unixSeconds) {
  if (const std::int64_t fixed = fixedOffset; fixed != kSystemZone) return fixed;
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
