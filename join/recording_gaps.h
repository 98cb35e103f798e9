// Where a day file's footage is missing: the gaps on the wall clock between the recordings its
// record says it holds, and the texts that name them. For surveillance, what was not recorded
// is the first question; the record answers it without decoding the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "merge/day_record.h"

namespace sequelle {

// A stretch of the wall clock, counted like LocalDateTime::seconds (from 0001-01-01 00:00:00,
// as if every day had 86400 seconds), in Ticks: a recording ends at a fraction of a second.
struct WallClockSpan {
  Ticks from{0};
  Ticks to{0};
  bool operator==(const WallClockSpan&) const = default;
};

// What the recordings of a day file cover on the wall clock.
struct RecordedCoverage {
  Ticks recorded{0};                // the time they cover, overlapping recordings counted once
  std::vector<WallClockSpan> gaps;  // longer than the threshold, in time order
};

// --gap's default: a minute, longer than the pause a camera makes between two segments.
inline constexpr std::chrono::seconds kDefaultGapThreshold{60};
// How many gaps the run's line names before it gives only their number.
inline constexpr std::size_t kGapsNamed = 5;

// Each recording of `record` that its file holds covers its start plus the duration the record
// gives it there: whole, or in part for what it holds. One held not at all, or holding no time,
// covers nothing. A gap runs from where the time covered so far ends to the start of the next
// recording, in order of start; those longer than `longerThan` are listed. Before the first
// recording and after the last there is none: the camera may have started or stopped then.
RecordedCoverage CoverageOf(const DayRecord& record, Ticks longerThan);

// The point `at` as the tool writes times ("2024-07-18 08:10:00"), to the nearest second.
std::string WallClockText(Ticks at);
// "2024-07-18 08:10:00 至 08:30:00": the end's date only when it is another day's.
std::string WallClockSpanText(const WallClockSpan& span);
// A length of recorded time ("20m", "1h2m3s"): to the second, as the starts are known; below a
// second in milliseconds; "0s" for none.
std::string RecordedLengthText(Ticks span);
// One gap: "2024-07-18 08:10:00 至 08:30:00（20m）".
std::string GapText(const WallClockSpan& gap);
// The run's line for the gaps of a day file: "- 录像缺口：" and the first kGapsNamed gaps, then,
// when there are more, "等 N 处" with the number of all of them. Nothing when there are none.
std::optional<std::string> GapLine(const std::vector<WallClockSpan>& gaps);

}  // namespace sequelle
