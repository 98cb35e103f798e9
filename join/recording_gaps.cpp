/*
 * Works out from a day's record which stretches of the wall clock its file covers, and puts the
 * gaps between them into words. CoverageOf produces the spans, and GapLine joins the text GapText
 * makes for each. Times are kept in Ticks throughout and rounded only when written.
 */
#include "join/recording_gaps.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace sequelle {
namespace {

LocalDateTime ToTheSecond(Ticks at) { return LocalDateTime{std::chrono::round<std::chrono::seconds>(at).count()}; }

}  // namespace

// With 08:00 to 08:20, 08:05 to 08:07 and 08:25 to 08:26 and a threshold of a minute, the second
// adds nothing, the gap is 08:20 to 08:25, and 21 minutes are recorded.
RecordedCoverage CoverageOf(const DayRecord& record, Ticks longerThan) {
  std::vector<WallClockSpan> held;
  for (const RecordedSegment& segment : record.segments) {
    if (segment.held == Held::kNot || segment.duration <= Ticks::zero()) continue;
    const Ticks start = std::chrono::seconds(segment.start.seconds);
    held.push_back({start, start + segment.duration});
  }
  // The record lists recordings in the order they play: a late arrival plays after what was
  // there, whatever its start.
  std::sort(held.begin(), held.end(), [](const WallClockSpan& a, const WallClockSpan& b) { return a.from < b.from; });
  RecordedCoverage coverage;
  // The latest end so far, empty until the first recording, so no gap is listed before it.
  std::optional<Ticks> reached;
  for (const WallClockSpan& span : held) {
    if (reached && span.from - *reached > longerThan) coverage.gaps.push_back({*reached, span.from});
    // A recording inside another (a camera whose clock was set back) adds nothing, nor ends a gap
    // early for the one after it.
    const Ticks from = reached ? std::max(span.from, *reached) : span.from;
    if (span.to > from) {
      coverage.recorded += span.to - from;
      reached = span.to;
    }
  }
  return coverage;
}

std::string WallClockText(Ticks at) {
  const CivilTime civil = ToCivil(ToTheSecond(at));
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", civil.year, civil.month, civil.day, civil.hour,
                     civil.minute, civil.second);
}

std::string WallClockSpanText(const WallClockSpan& span) {
  const CivilTime from = ToCivil(ToTheSecond(span.from));
  const CivilTime to = ToCivil(ToTheSecond(span.to));
  // Compared after rounding: an end at 23:59:59.6 counts as the next day and is written with its
  // date.
  const bool sameDay = from.year == to.year && from.month == to.month && from.day == to.day;
  return WallClockText(span.from) + " 至 " +
         (sameDay ? fmt::format("{:02d}:{:02d}:{:02d}", to.hour, to.minute, to.second) : WallClockText(span.to));
}

std::string RecordedLengthText(Ticks span) {
  const Ticks whole = std::chrono::round<std::chrono::seconds>(span);
  // 300 ms rounds to zero seconds, so the unrounded span is passed on instead.
  const std::string text =
      TobrenDateTimeExtension::ToFriendlyDisplayShort(whole >= std::chrono::seconds(1) ? whole : span);
  return text.empty() ? "0s" : text;
}

std::string GapText(const WallClockSpan& gap) {
  return WallClockSpanText(gap) + "（" + RecordedLengthText(gap.to - gap.from) + "）";
}

std::optional<std::string> GapLine(const std::vector<WallClockSpan>& gaps) {
  if (gaps.empty()) return std::nullopt;
  std::string line = "- 录像缺口：";
  for (std::size_t i = 0; i < gaps.size() && i < kGapsNamed; ++i) {
    if (i > 0) line += "，";
    line += GapText(gaps[i]);
  }
  // Gives the total, not the remainder: seven gaps show five and then "等 7 处".
  if (gaps.size() > kGapsNamed) line += fmt::format("等 {} 处", gaps.size());
  return line;
}

}  // namespace sequelle
