// What a day's recordings meet on its timeline: another camera's or channel's recordings at the
// same times, copies of one recording, and recordings that come after the day file's end.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "join/day_job.h"
#include "join/timeline.h"
#include "platform/fs.h"

namespace sequelle {

std::vector<std::pair<std::string, DayRecord>> DayJob::RecordsOf(const std::vector<std::string>& dayFiles) {
  std::vector<std::pair<std::string, DayRecord>> records;
  for (const std::string& dayFile : dayFiles) {
    const Result<MediaInfo>& probed = catalog_.Probe(dayFile);
    if (!probed) continue;
    if (std::optional<DayRecord> record = ReadDayRecord(probed.value()))
      records.emplace_back(dayFile, std::move(*record));
  }
  return records;
}

bool DayJob::ClashesOnTimeline(const SegmentGroup& group, const std::vector<std::string>& files,
                               const std::vector<size_t>& toMerge,
                               const std::vector<std::pair<std::string, DayRecord>>& records) {
  std::vector<TimelineEntry> entries;
  for (const size_t i : toMerge) {
    const Ticks start = std::chrono::seconds(group.starts[i].seconds);
    const Result<MediaInfo>& probed = catalog_.Probe(files[i]);
    entries.push_back({run_.RecordedCamera(group.cameras[i]), run_.channels_[group.channels[i]], start,
                       start + (probed ? HeldDuration(probed.value()) : Ticks(0)), true});
  }
  // What the day files hold already: a camera's timeline, which another camera's recordings of
  // the same hours must not join. Where each entry came from, for the two an error names.
  std::vector<std::pair<const std::string*, const RecordedSegment*>> held;
  for (const auto& [dayFile, record] : records) {
    for (const RecordedSegment& segment : record.segments) {
      if (segment.held == Held::kNot) continue;
      const Ticks start = std::chrono::seconds(segment.start.seconds);
      entries.push_back({segment.camera, segment.channel, start, start + segment.duration, false});
      held.emplace_back(&dayFile, &segment);
    }
  }
  const std::optional<TimelineClash> clash = FindTimelineClash(entries);
  if (!clash) return false;
  const auto shown = [&](size_t entry) {
    if (entry < toMerge.size()) return group.list[toMerge[entry]];
    const auto& [dayFile, segment] = held[entry - toMerge.size()];
    return *dayFile + " 中的 " + segment->name;
  };
  const std::string sep(1, kDirectorySeparator);
  std::string line = fmt::format(
      "错误：{} 的录像来自多个{}，{} 与 {} 的录制时间重叠，合在一个文件里会交错；{}不合并，源文件保持不变。",
      run_.DayText(group.key), clash->ofCameras ? "摄像头" : "通道", shown(clash->first), shown(clash->second),
      run_.GroupByMonth ? "本月" : "本日");
  if (clash->ofCameras && !run_.PerCameraFiles()) {
    line += fmt::format("请在 -f 的模板中加入 {}，让每个摄像头有自己的文件，例如 -f \"{}{}{}\"", kCameraPlaceholder,
                        kCameraPlaceholder, sep, run_.OutputNameFormat);
  } else if (!clash->ofCameras && !run_.PerChannelFiles()) {
    line += fmt::format("请在 -f 的模板中加入 {}，让每个通道有自己的文件，例如 -f \"{}-{}\"", kChannelPlaceholder,
                        run_.OutputNameFormat, kChannelPlaceholder);
  }
  console_.WriteLine(line);
  return true;
}

std::vector<size_t> DayJob::LeaveOutTwins(const std::vector<std::string>& shown, const std::vector<std::string>& files,
                                          std::vector<size_t>& toMerge) {
  // A backup copy of a camera's folder holds the same recordings under the same names: merged
  // once, from the first of them. The name and the size single out the few worth a digest.
  std::map<std::pair<std::string, std::int64_t>, std::vector<size_t>> alike;
  for (const size_t i : toMerge) {
    const std::optional<FileVersion> read = VersionReadOf(files[i]);
    if (read) alike[{std::string(FileNameOf(files[i])), read->size}].push_back(i);
  }
  std::set<size_t> copies;
  for (const auto& [nameAndSize, members] : alike) {
    if (members.size() < 2) continue;
    std::map<std::string, size_t> first;
    for (const size_t i : members) {
      const Result<std::string>& digest = catalog_.Digest(files[i]);
      if (!digest) continue;
      const auto [found, added] = first.emplace(digest.value(), i);
      if (added) continue;
      copies.insert(i);
      console_.WriteLine("提示：与 " + shown[found->second] + " 是同一录像（文件名、大小和内容相同），只合并一次：" +
                         shown[i]);
      if (run_.DryRun) console_.WriteLine((run_.DeleteSource ? "  - 将删除：" : "  - 将重命名：") + files[i]);
    }
  }
  std::erase_if(toMerge, [&](size_t i) { return copies.contains(i); });
  return {copies.begin(), copies.end()};
}

void DayJob::NoteLateArrivals(const SegmentGroup& group, const std::vector<size_t>& toMerge,
                              const std::vector<std::pair<std::string, DayRecord>>& records) {
  // A recording uploaded late, or a camera whose clock was set back, goes after what the day
  // file holds: the file plays in the order it was merged, its chapters tell the real times.
  std::optional<Ticks> heldUntil;
  for (const auto& [dayFile, record] : records) {
    for (const RecordedSegment& segment : record.segments) {
      if (segment.held == Held::kNot) continue;
      const Ticks end = std::chrono::seconds(segment.start.seconds) + segment.duration;
      if (!heldUntil || end > *heldUntil) heldUntil = end;
    }
  }
  if (!heldUntil) return;
  for (const size_t i : toMerge) {
    if (std::chrono::seconds(group.starts[i].seconds) + kOverlapAllowed >= *heldUntil) continue;
    console_.WriteLine(
        "提示：录像开始于合并文件已有录像结束之前（迟到的录像），追加在文件末尾，章节标明它的实际时间：" +
        group.list[i]);
  }
}

}  // namespace sequelle
