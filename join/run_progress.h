// How far a run has come through its plan: the line a terminal gets before each day's merge.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "join/segment_group.h"

namespace sequelle {

// "=> 第 k/N 天（已完成 X%，约剩 T）": day `day` (from 1) of `days` begins; the days before it hold
// `bytesDone` of the plan's `bytesTotal` and took `elapsed`. X is cut toward zero, so that 100%
// comes only once everything is done. T is what is left at the bytes per second so far, in whole
// seconds rounded up; it is left out while nothing is known to go by (no bytes or no time done
// yet) and when nothing is left. A plan of no bytes at all (only empty files) counts days instead.
std::string DayProgressLine(std::size_t day, std::size_t days, std::int64_t bytesDone, std::int64_t bytesTotal,
                            Ticks elapsed);

// The bytes of each day of `plan`, in plan order: the sizes its listing gave, and for a file
// whose listing gave none (Linux's) the size it has now, one stat each. A file that is gone
// counts nothing.
std::vector<std::int64_t> PlannedBytes(const std::vector<SegmentGroup>& plan);

// The progress line of each day of a plan, once a day.
class RunProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // `dayBytes`: the bytes of each day, as PlannedBytes gives them; `started`: when the first day
  // began.
  RunProgress(const std::vector<std::int64_t>& dayBytes, Clock::time_point started);
  // The line for day `index` of the plan (from 0), at `now`. Every day before it counts as done,
  // whether it was merged, failed, or had nothing to merge. Nothing when that day's line was
  // given already.
  std::optional<std::string> LineFor(std::size_t index, Clock::time_point now);

 private:
  std::vector<std::int64_t> bytesBefore_;  // of the days before each day, and of all days last
  Clock::time_point started_;
  std::optional<std::size_t> shown_;  // the day whose line was given last
};

}  // namespace sequelle
