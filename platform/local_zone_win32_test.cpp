#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/local_zone.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

// Windows takes the zone from the system's setting, which a test cannot change, and Wine from the
// TZ it was started with, which a change inside the process does not reach. So this test checks
// the zone it finds itself in, where it knows it; CTest runs it under Wine once with each zone
// below (see CMakeLists.txt).
TEST(LocalZoneWin32, OffsetsFollowTheRulesOfEachInstantsYear) {
  const struct {
    std::vector<std::wstring> windowsZones;  // Berlin's rules have two names
    std::vector<std::pair<long long, long long>> offsets;
  } zones[] = {
      // Berlin 2024: winter, summer, and the last and first second either side of both changes
      // (01:00 UTC).
      {{L"W. Europe Standard Time", L"Central Europe Standard Time"},
       {{1705320000, 3600},
        {1721044800, 7200},
        {1711846799, 3600},
        {1711846800, 7200},
        {1729990799, 7200},
        {1729990800, 3600}}},
      // 2006-03-20 and 2007-03-20 at noon UTC: summer time began in April until 2006, in March
      // since 2007; today's rules alone would put both in summer time.
      {{L"Eastern Standard Time"}, {{1142856000, -18000}, {1174392000, -14400}}},
      // New Year's Eve 2023 at 20:00 UTC is already 2024 in Shanghai.
      {{L"China Standard Time"}, {{1721044800, 28800}, {1704052800, 28800}}},
  };
  DYNAMIC_TIME_ZONE_INFORMATION system{};
  ASSERT_NE(TIME_ZONE_ID_INVALID, ::GetDynamicTimeZoneInformation(&system));
  const std::wstring name = system.TimeZoneKeyName;
  const auto known = std::find_if(std::begin(zones), std::end(zones), [&](const auto& zone) {
    return std::find(zone.windowsZones.begin(), zone.windowsZones.end(), name) != zone.windowsZones.end();
  });
  if (known == std::end(zones)) {
    GTEST_SKIP() << "no offsets known here for the system's zone, " << Narrow(name)
                 << " (Wine: run with TZ=Europe/Berlin, America/New_York or Asia/Shanghai)";
  }
  for (const auto& [instant, offset] : known->offsets) EXPECT_EQ(offset, LocalUtcOffsetAt(instant)) << instant;
}

}  // namespace
}  // namespace sequelle
