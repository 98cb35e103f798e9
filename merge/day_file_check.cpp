#include "merge/day_file_check.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "merge/record_transport.h"

namespace sequelle {

std::string WhyDayFileDamaged(const Result<MediaInfo>& probed) {
  if (!probed) return "无法读取：" + probed.error().text;
  const MediaInfo& info = probed.value();
  if (!info.cutShort.empty()) return info.cutShort;
  const std::optional<DayRecord> record = ReadDayRecord(info);
  if (!record || record->segments.empty()) return "";
  // One second: the joins of a day add or lose fractions of a frame, a lost end is far more.
  const RecordedSegment& last = record->segments.back();
  const Ticks listed = last.offset + last.duration;
  if (info.dataEnd + std::chrono::seconds(1) < listed) {
    const auto seconds = [](Ticks span) { return std::chrono::duration<double>(span).count(); };
    return fmt::format("数据只到 {:.3f} 秒，其中记录的录像到 {:.3f} 秒", seconds(info.dataEnd), seconds(listed));
  }
  return "";
}

}  // namespace sequelle
