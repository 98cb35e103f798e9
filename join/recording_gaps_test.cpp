/*
 * Checks gap detection and its texts against records built in memory. RecordOf turns short entries
 * into a DayRecord for CoverageOf, while At and Wall give the same moment as a start time and as
 * Ticks, so expected gaps can be written as clock times. The text tests call the formatting
 * functions directly with spans.
 */
#include "join/recording_gaps.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sequelle {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

LocalDateTime At(int hour, int minute, int second = 0, int day = 18) {
  // Dereferenced unchecked, so the arguments must make a real time in July 2024.
  return *MakeLocalDateTime(CivilTime{2024, 7, day, hour, minute, second});
}
Ticks Wall(int hour, int minute, int second = 0, int day = 18) {
  return seconds(At(hour, minute, second, day).seconds);
}

// `start` is wall-clock time and `duration` is what the file holds of the recording; both are free
// of the order in which entries are listed.
struct Entry {
  LocalDateTime start;
  Ticks duration;
  Held held = Held::kWhole;
};

// A record of `entries`, in the order given (the order they play), placed back to back.
DayRecord RecordOf(const std::vector<Entry>& entries) {
  DayRecord record;
  // Offsets run on without pauses even where the starts leave some, as in a merged file.
  // CoverageOf must therefore find gaps from the starts, not from the offsets.
  Ticks offset{0};
  for (const Entry& entry : entries) {
    RecordedSegment segment;
    // Numbered from the count before the push, so the names run seg0.mp4, seg1.mp4 and so on.
    segment.name = "seg" + std::to_string(record.segments.size()) + ".mp4";
    segment.start = entry.start;
    segment.offset = offset;
    segment.duration = entry.duration;
    segment.held = entry.held;
    record.segments.push_back(segment);
    offset += entry.duration;
  }
  return record;
}

// Rows give entries in playing order with the gaps and covered time expected at a threshold of one
// minute. Around the limit, a first recording of 9.9 seconds leaves a pause of 60.1 seconds, which
// is listed, and one of 10.1 seconds leaves 59.9, which is not.
TEST(RecordingGaps, AGapIsThePauseBetweenHeldRecordingsOnTheWallClockLongerThanTheThreshold) {
  const struct {
    std::string_view what;
    std::vector<Entry> entries;
    std::vector<WallClockSpan> gaps;
    Ticks recorded;
  } rows[] = {
      {"back to back: no gap",
       {{At(8, 0), minutes(10)}, {At(8, 10), minutes(10)}, {At(8, 20), minutes(10)}},
       {},
       minutes(30)},
      // 08:00:10 to 08:01:10 is a minute exactly: not longer than one.
      {"exactly the threshold", {{At(8, 0), seconds(10)}, {At(8, 1, 10), seconds(5)}}, {}, seconds(15)},
      {"just under the threshold",
       {{At(8, 0), milliseconds(10'100)}, {At(8, 1, 10), seconds(5)}},
       {},
       milliseconds(15'100)},
      {"just over the threshold",
       {{At(8, 0), milliseconds(9'900)}, {At(8, 1, 10), seconds(5)}},
       {{Wall(8, 0) + milliseconds(9'900), Wall(8, 1, 10)}},
       milliseconds(14'900)},
      // The short one lies inside the long one: the gap runs from the long one's end.
      {"overlapping recordings",
       {{At(8, 0), minutes(20)}, {At(8, 5), minutes(2)}, {At(8, 25), minutes(1)}},
       {{Wall(8, 20), Wall(8, 25)}},
       minutes(21)},
      {"overlapping at the end", {{At(8, 0), minutes(10)}, {At(8, 9), minutes(10)}}, {}, minutes(19)},
      // What the file does not hold is missing, whatever the record says it lasted.
      {"a recording not held",
       {{At(8, 0), minutes(10)}, {At(8, 10), minutes(10), Held::kNot}, {At(8, 20), minutes(10)}},
       {{Wall(8, 10), Wall(8, 20)}},
       minutes(20)},
      {"a recording held in part counts for what it holds",
       {{At(8, 0), minutes(4), Held::kInPart}, {At(8, 10), minutes(10)}},
       {{Wall(8, 4), Wall(8, 10)}},
       minutes(14)},
      {"a recording that holds no time",
       {{At(8, 0), minutes(1)}, {At(8, 5), Ticks(0), Held::kInPart}, {At(8, 10), minutes(1)}},
       {{Wall(8, 1), Wall(8, 10)}},
       minutes(2)},
      // A late upload plays after what was there: the wall clock orders it.
      {"a late arrival",
       {{At(8, 0), minutes(10)}, {At(8, 30), minutes(10)}, {At(8, 10), minutes(10)}},
       {{Wall(8, 20), Wall(8, 30)}},
       minutes(30)},
      // Before the first recording and after the last the camera may not have been on.
      {"one recording", {{At(12, 0), minutes(10)}}, {}, minutes(10)},
      {"nothing held", {{At(8, 0), minutes(10), Held::kNot}}, {}, Ticks(0)},
      {"an empty record", {}, {}, Ticks(0)},
      // A month file runs across midnight.
      {"across midnight",
       {{At(23, 50), minutes(10)}, {At(0, 30, 0, 19), minutes(10)}},
       {{Wall(0, 0, 0, 19), Wall(0, 30, 0, 19)}},
       minutes(20)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const RecordedCoverage coverage = CoverageOf(RecordOf(row.entries), minutes(1));
    EXPECT_EQ(row.gaps, coverage.gaps);
    // Checked apart from the gaps, since overlaps can be counted twice without moving a gap: 08:00
    // to 08:10 and 08:09 to 08:19 make 19 minutes, not 20.
    EXPECT_EQ(row.recorded, coverage.recorded);
  }
}

// The first recording ends 40 ms before the second starts, and that pause is listed. The second
// and third touch at 08:00:04; a pause of zero is not longer than zero, so it stays out.
TEST(RecordingGaps, AThresholdOfNothingListsEveryPause) {
  const DayRecord record =
      RecordOf({{At(8, 0), milliseconds(1'960)}, {At(8, 0, 2), seconds(2)}, {At(8, 0, 4), seconds(2)}});
  EXPECT_EQ((std::vector<WallClockSpan>{{Wall(8, 0) + milliseconds(1'960), Wall(8, 0, 2)}}),
            CoverageOf(record, Ticks(0)).gaps);
}

TEST(RecordingGaps, TextsGiveTimesToTheSecondAndTheDateOfAnEndOnAnotherDay) {
  // Half a second is the turning point: 500 ms carries into the next minute here, and 499 ms on
  // the line below does not.
  EXPECT_EQ("2024-07-18 08:10:00", WallClockText(Wall(8, 9, 59) + milliseconds(500)));
  EXPECT_EQ("2024-07-18 08:09:59", WallClockText(Wall(8, 9, 59) + milliseconds(499)));
  EXPECT_EQ("2024-07-18 08:10:00 至 08:30:00（20m）", GapText({Wall(8, 10), Wall(8, 30)}));
  EXPECT_EQ("2024-07-18 23:50:00 至 2024-07-19 00:30:00（40m）", GapText({Wall(23, 50), Wall(0, 30, 0, 19)}));
  // 59.6 seconds must carry to "1m" and not show 60 seconds, 300 ms must not vanish into zero, and
  // a negative length reads as "0s".
  const struct {
    Ticks span;
    std::string_view text;
  } rows[] = {{Ticks(0), "0s"},
              {milliseconds(300), "300ms"},
              {milliseconds(59'600), "1m"},
              {milliseconds(600'040), "10m"},
              {milliseconds(3'723'400), "1h2m3s"},
              {seconds(-5), "0s"}};
  // The tick count is added to the failure message, as these rows have no name to trace.
  for (const auto& row : rows) EXPECT_EQ(row.text, RecordedLengthText(row.span)) << row.span.count();
}

TEST(RecordingGaps, TheRunsLineNamesFiveGapsAndThenTheirNumber) {
  EXPECT_EQ(std::nullopt, GapLine({}));
  EXPECT_EQ("- 录像缺口：2024-07-18 08:10:00 至 08:30:00（20m），2024-07-18 09:00:00 至 09:00:30（30s）",
            GapLine({{Wall(8, 10), Wall(8, 30)}, {Wall(9, 0), Wall(9, 0, 30)}}));
  // Seven gaps of five minutes, two more than kGapsNamed, so that the line has to cut the list
  // short.
  std::vector<WallClockSpan> many;
  std::string named;
  for (int hour = 1; hour <= 7; ++hour) {
    many.push_back({Wall(hour, 0), Wall(hour, 5)});
    // Builds the expected text for the first five only, with the separator before all but the
    // first.
    if (hour <= 5)
      named += (hour > 1 ? "，" : "") + fmt::format("2024-07-18 {:02d}:00:00 至 {:02d}:05:00（5m）", hour, hour);
  }
  // No separator stands between the fifth gap and the closing count, and the count covers all
  // seven.
  EXPECT_EQ("- 录像缺口：" + named + "等 7 处", GapLine(many));
}

}  // namespace
}  // namespace sequelle
