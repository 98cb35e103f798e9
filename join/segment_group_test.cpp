/*
 * Runs GroupSegments twice over one shuffled set of recordings, by day and then by month; camera
 * and channel stay at their defaults, so only the date separates groups.
 */
#include "join/segment_group.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

LocalDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *MakeLocalDateTime({year, month, day, hour, minute, second});
}

TEST(Grouping, KeysAreCalendarOrderAndGroupsKeepStableStartOrder) {
  std::vector<DatedSegment> segments = {
      {"b-0801", At(2024, 8, 1, 9)},   {"a-0718-late", At(2024, 7, 18, 23, 59, 59)},
      {"c-0718", At(2024, 7, 18, 8)},  {"d-0718-same", At(2024, 7, 18, 8)},
      {"e-0630", At(2024, 6, 30, 12)}, {"f-2023", At(2023, 12, 31, 23, 59, 59)},
  };
  const std::vector<SegmentGroup> byDay = GroupSegments(segments, Grouping::kByDay);
  ASSERT_EQ(4u, byDay.size());
  EXPECT_EQ((2023 << 9) | (12 << 5) | 31, byDay[0].key);
  EXPECT_EQ((2024 << 9) | (6 << 5) | 30, byDay[1].key);
  EXPECT_EQ((2024 << 9) | (7 << 5) | 18, byDay[2].key);
  // c and d start at the same second and keep their input order; a, listed before both, goes last
  // because it starts later.
  EXPECT_EQ((std::vector<std::string>{"c-0718", "d-0718-same", "a-0718-late"}), byDay[2].list);
  EXPECT_EQ((2024 << 9) | (8 << 5) | 1, byDay[3].key);

  const std::vector<SegmentGroup> byMonth = GroupSegments(segments, Grouping::kByMonth);
  ASSERT_EQ(4u, byMonth.size());
  // Day bits stay 0 in month mode: 1036288 + 224 = 1036512.
  EXPECT_EQ((2024 << 9) | (7 << 5), byMonth[2].key);
}

}  // namespace
}  // namespace sequelle
