#include "join/run_progress.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace sequelle {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(DayProgressLine, SaysTheDayTheShareDoneAndTheTimeLeftAtTheRateSoFar) {
  constexpr std::int64_t kTerabyte = 1'000'000'000'000;
  const struct {
    std::size_t day, days;
    std::int64_t done, total;
    Ticks elapsed;
    std::string_view expected;
  } rows[] = {
      // Nothing is known of the rate before the first day.
      {1, 3, 0, 1000, Ticks::zero(), "=> 第 1/3 天（已完成 0%）"},
      {1, 1, 0, 1000, Ticks::zero(), "=> 第 1/1 天（已完成 0%）"},
      // 100 bytes in 10 s: 900 more take 90 s.
      {2, 3, 100, 1000, seconds(10), "=> 第 2/3 天（已完成 10%，约剩 1m30s）"},
      // Cut toward zero, never 100% before the end; the time rounded up to whole seconds.
      {3, 3, 999, 1000, seconds(10), "=> 第 3/3 天（已完成 99%，约剩 1s）"},
      {2, 2, 2, 3, seconds(1), "=> 第 2/2 天（已完成 66%，约剩 1s）"},
      {2, 9, 1, 3, milliseconds(1500), "=> 第 2/9 天（已完成 33%，约剩 3s）"},
      // The days before were empty files: no rate yet.
      {3, 4, 0, 500, seconds(20), "=> 第 3/4 天（已完成 0%）"},
      // What is left holds no bytes (empty files): nothing to wait for.
      {3, 3, 500, 500, seconds(20), "=> 第 3/3 天（已完成 100%）"},
      // No time has gone by (a clock that did not move): no rate.
      {2, 3, 100, 1000, Ticks::zero(), "=> 第 2/3 天（已完成 10%）"},
      // Only empty files in the plan: the days count.
      {3, 4, 0, 0, seconds(10), "=> 第 3/4 天（已完成 50%，约剩 10s）"},
      {1, 4, 0, 0, Ticks::zero(), "=> 第 1/4 天（已完成 0%）"},
      // Years of recordings: terabytes, over days, without overflow.
      {500, 2000, 3 * kTerabyte, 12 * kTerabyte, hours(30), "=> 第 500/2000 天（已完成 25%，约剩 3d18h）"},
      // A rate that says nothing (a byte an hour): at most a thousand years.
      {2, 2, 1, 100 * kTerabyte, hours(1), "=> 第 2/2 天（已完成 0%，约剩 366000d）"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.expected, DayProgressLine(row.day, row.days, row.done, row.total, row.elapsed));
  }
}

TEST(RunProgress, CountsEveryDayBeforeAsDoneAndGivesEachDaysLineOnce) {
  const RunProgress::Clock::time_point start{};
  RunProgress progress({100, 200, 300, 400}, start);
  EXPECT_EQ("=> 第 1/4 天（已完成 0%）", progress.LineFor(0, start));
  EXPECT_EQ(std::nullopt, progress.LineFor(0, start + seconds(1)));  // its second part
  // Day 2 printed no header (its segments were merged already): day 3 counts it as done all
  // the same. 300 bytes in 10 s: 700 more take 24 s, rounded up.
  EXPECT_EQ("=> 第 3/4 天（已完成 30%，约剩 24s）", progress.LineFor(2, start + seconds(10)));
  EXPECT_EQ("=> 第 4/4 天（已完成 60%，约剩 7s）", progress.LineFor(3, start + seconds(10)));
}

TEST(PlannedBytes, TakesTheListedSizesAndReadsOnlyTheOthers) {
  testing::TempFolder folder;
  const std::string a = folder / "a.mp4";
  const std::string b = folder / "b.mp4";
  testing::WriteFile(a, "12345");
  testing::WriteFile(b, "123");
  SegmentGroup first;
  first.list = {a, b};
  first.sizes = {kSizeNotListed, 1000};  // b as it was listed, whatever it holds now
  SegmentGroup second;
  second.list = {folder / "gone.mp4", b};
  second.sizes = {kSizeNotListed, kSizeNotListed};
  EXPECT_EQ((std::vector<std::int64_t>{1005, 3}), PlannedBytes({first, second}));
}

}  // namespace
}  // namespace sequelle
