#include "join/run_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/fs.h"

namespace sequelle {

std::string DayProgressLine(std::size_t day, std::size_t days, std::int64_t bytesDone, std::int64_t bytesTotal,
                            Ticks elapsed) {
  assert(day >= 1 && day <= days);
  // Empty files only: the days are all there is to count.
  const bool byDays = bytesTotal <= 0;
  const long double done = byDays ? static_cast<long double>(day - 1) : static_cast<long double>(bytesDone);
  const long double total = byDays ? static_cast<long double>(days) : static_cast<long double>(bytesTotal);
  // Long double: a hundred times the bytes of years of recordings, or those bytes times the
  // ticks of a long run, would overflow 64 bits.
  const int percent = static_cast<int>(std::clamp(std::floor(100 * done / total), 0.0L, 100.0L));
  std::string line = fmt::format("=> 第 {}/{} 天（已完成 {}%", day, days, percent);
  const long double left = total - done;
  if (done > 0 && left > 0 && elapsed > Ticks::zero()) {
    const long double seconds = std::ceil(static_cast<long double>(elapsed.count()) * left / done /
                                          static_cast<long double>(Ticks::period::den));
    // A thousand years: past that, a guess says nothing more (and a Ticks count would overflow).
    constexpr long double kLongest = 1000.0L * 366 * 24 * 3600;
    const auto whole = std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
    line += "，约剩 " + TobrenDateTimeExtension::ToFriendlyDisplayShort(whole);
  }
  return line + "）";
}

std::vector<std::int64_t> PlannedBytes(const std::vector<SegmentGroup>& plan) {
  std::vector<std::int64_t> bytes;
  bytes.reserve(plan.size());
  for (const SegmentGroup& group : plan) {
    std::int64_t sum = 0;
    for (size_t i = 0; i < group.list.size(); ++i) {
      const std::int64_t listed = i < group.sizes.size() ? group.sizes[i] : kSizeNotListed;
      sum += listed != kSizeNotListed ? listed : FileLength(group.list[i]).value_or(0);
    }
    bytes.push_back(sum);
  }
  return bytes;
}

RunProgress::RunProgress(const std::vector<std::int64_t>& dayBytes, Clock::time_point started) : started_(started) {
  bytesBefore_.reserve(dayBytes.size() + 1);
  bytesBefore_.push_back(0);
  for (const std::int64_t day : dayBytes) bytesBefore_.push_back(bytesBefore_.back() + day);
}

std::optional<std::string> RunProgress::LineFor(std::size_t index, Clock::time_point now) {
  assert(index + 1 < bytesBefore_.size());
  if (shown_ == index) return std::nullopt;
  shown_ = index;
  return DayProgressLine(index + 1, bytesBefore_.size() - 1, bytesBefore_[index], bytesBefore_.back(),
                         std::chrono::duration_cast<Ticks>(now - started_));
}

}  // namespace sequelle
