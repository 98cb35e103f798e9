#include <gtest/gtest.h>

#include "app/join_worker.h"

namespace sequelle {
namespace {

LocalDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *MakeLocalDateTime({year, month, day, hour, minute, second});
}

TEST(Dating, ReadsBothNameFormsAndTheirPrefixRule) {
  const LocalDateTime epoch = TobrenDateTimeExtension::UnixEpochLocal();
  using Kind = NameDating::Kind;
  const struct {
    std::string_view name;
    Kind kind;
    std::optional<LocalDateTime> start;
  } rows[] = {
      {"01_20240718120000_20240718121000", Kind::kTime, At(2024, 7, 18, 12)},
      {"20240718120000_20240718121000", Kind::kTime, At(2024, 7, 18, 12)},
      {"00m10s_1721275200", Kind::kTime, *AddSeconds(epoch, 1721275200)},
      {"07_00M10S_1721318400", Kind::kTime, *AddSeconds(epoch, 1721318400)},
      {"00M10S_99999999999999999999", Kind::kTime, epoch},  // too long for 64 bits: n = 0
      {"00M10S_١٢٣", Kind::kTime, epoch},                   // digits of another script read as 0
      {"20240718120000", Kind::kNoTime, {}},
      {"IMG_0001", Kind::kNoTime, {}},
      {"01_02_20240718120000_20240718121000", Kind::kNoTime, {}},
      {"001_20240718120000_20240718121000", Kind::kNoTime, {}},
      {"01_20240718120000_20240718121000x", Kind::kNoTime, {}},
      {"", Kind::kNoTime, {}},
      {"01_", Kind::kNoTime, {}},
      {"01_20241318120000_20240718121000", Kind::kInvalidTime, {}},  // month 13
      {"01_20240718250000_20240718121000", Kind::kInvalidTime, {}},  // hour 25
      {"01_20230229120000_20230229121000", Kind::kInvalidTime, {}},  // no 29 February in 2023
      {"01_20240229120000_20240229121000", Kind::kTime, At(2024, 2, 29, 12)},
      {"01_00000101000000_00000101001000", Kind::kInvalidTime, {}},  // year 0
      {"00M10S_9223372036854775807", Kind::kInvalidTime, {}},        // past 9999-12-31
      {"00M10S_253402300800", Kind::kInvalidTime, {}},
      {"bad\xff_name", Kind::kNoTime, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const NameDating dating = JoinWorker::ParseDateTimeFromFileName(row.name);
    EXPECT_EQ(row.kind, dating.kind);
    if (row.start) {
      EXPECT_EQ(row.start->seconds, dating.start.seconds);
    }
  }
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
  EXPECT_EQ((std::vector<std::string>{"c-0718", "d-0718-same", "a-0718-late"}), byDay[2].list);
  EXPECT_EQ((2024 << 9) | (8 << 5) | 1, byDay[3].key);

  const std::vector<SegmentGroup> byMonth = GroupSegments(segments, Grouping::kByMonth);
  ASSERT_EQ(4u, byMonth.size());
  EXPECT_EQ((2024 << 9) | (7 << 5), byMonth[2].key);
}

TEST(TargetName, FillsThePlaceholdersLeftToRight) {
  CapturingConsole console;
  JoinWorker worker(console);
  const std::int32_t day = (2024 << 9) | (7 << 5) | 18;
  const std::int32_t month = (2024 << 9) | (7 << 5);
  const struct {
    std::string format;
    std::string type;
    std::int32_t key;
    std::string expected;
  } rows[] = {
      {"yyyy-MM/dd", "mkv", day, "2024-07/18.mkv"},
      {"yyyy-MM", "mp4", month, "2024-07.mp4"},
      {"yyyy-MM-dd", "mkv", month, "2024-07-00.mkv"},
      {"YYYY-DD yyyyyyyy MMM ddd", "mkv", day, "YYYY-DD 20242024 07M 18d.mkv"},
      {"/abs/yyyy", "mkv", (5 << 9) | (1 << 5) | 2, "/abs/0005.mkv"},
      {"all", "mkv", day, "all.mkv"},
  };
  for (const auto& row : rows) {
    worker.OutputNameFormat = row.format;
    worker.OutputType = row.type;
    EXPECT_EQ(row.expected, worker.GetTargetPathName(row.key));
  }
}

}  // namespace
}  // namespace sequelle
