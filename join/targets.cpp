// Where each group of the plan goes: the template's names of its day files, which of the files
// found are this run's own day files, and days that one template puts into one file.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "join/day_parts.h"
#include "join/join_worker.h"
#include "platform/fs.h"

namespace sequelle {
namespace {

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

}  // namespace

void JoinWorker::LeaveOutOwnDayFiles(std::vector<DatedSegment>& dated) const {
  // A template can give day files names of the date form (01_yyyyMMdd000000_yyyyMMdd235959),
  // and an output folder inside a searched one brings them back: they are no segments.
  const std::string extension = "." + OutputType;
  const auto maybeDayFile = [&](const std::string& path) {
    return path.ends_with(extension) || path.ends_with(".tmp") || path.ends_with(".swp");
  };
  if (std::none_of(dated.begin(), dated.end(), [&](const DatedSegment& d) { return maybeDayFile(d.path); })) return;
  const Result<std::string> output = GetFullPath(OutputDirectory.empty() ? "." : OutputDirectory);
  if (!output) return;  // the run stops at the output folder anyway
  std::set<std::string> targets;
  for (const DatedSegment& segment : dated) {
    const std::int32_t key = MakeGroupKey(segment.start, GroupByMonth ? Grouping::kByMonth : Grouping::kByDay);
    targets.insert(
        JoinPath(output.value(), GetTargetPathName(key, cameras_[segment.camera].name, channels_[segment.channel])));
  }
  std::erase_if(dated, [&](const DatedSegment& segment) {
    if (!maybeDayFile(segment.path)) return false;
    const Result<std::string> full = GetFullPath(segment.path);
    return full && std::any_of(targets.begin(), targets.end(),
                               [&](const std::string& target) { return IsDayFileOf(full.value(), target); });
  });
}

std::string JoinWorker::GetTargetPathName(std::int32_t key) const {
  std::string name = OutputNameFormat;
  ReplaceAll(name, "yyyy", fmt::format("{:04d}", key >> 9));
  ReplaceAll(name, "MM", fmt::format("{:02d}", (key >> 5) & 15));
  ReplaceAll(name, "dd", fmt::format("{:02d}", key & 31));
  return name + "." + OutputType;
}

std::string JoinWorker::GetTargetPathName(std::int32_t key, std::string_view camera, std::string_view channel) const {
  // The camera's name and the channel go in after the date, so that a camera called "yyyy"
  // stays one.
  std::string name = GetTargetPathName(key);
  ReplaceAll(name, kCameraPlaceholder, camera);
  if (channel.empty()) {
    // A name without a channel: the placeholder goes with the mark that set it apart, so that
    // "dd-{channel}" gives "18", not "18-", and "{channel}/dd" no empty folder name.
    for (const char mark : {'-', '_', '.', ' '})
      ReplaceAll(name, std::string(1, mark) + std::string(kChannelPlaceholder), "");
    for (const char separator : {'/', kDirectorySeparator}) {
      ReplaceAll(name, std::string(kChannelPlaceholder) + separator, "");
    }
  }
  ReplaceAll(name, kChannelPlaceholder, channel);
  return name;
}

std::string JoinWorker::TargetNameOf(const SegmentGroup& group) const {
  const std::string camera = group.camera < cameras_.size() ? cameras_[group.camera].name : "";
  const std::string channel = group.channel < channels_.size() ? channels_[group.channel] : "";
  return GetTargetPathName(group.key, camera, channel);
}

bool JoinWorker::PerCameraFiles() const { return OutputNameFormat.find(kCameraPlaceholder) != std::string::npos; }

bool JoinWorker::PerChannelFiles() const { return OutputNameFormat.find(kChannelPlaceholder) != std::string::npos; }

void JoinWorker::WarnOfSharedTargets(const std::vector<SegmentGroup>& plan) {
  // A template without the day (or, by month, without the month) puts days into one file: each
  // day appends to the file the one before made, which is seldom what was meant.
  std::map<std::string, std::int32_t> firstKey;
  for (const SegmentGroup& group : plan) {
    const std::string target = TargetNameOf(group);
    const auto [found, added] = firstKey.emplace(target, group.key);
    if (added || found->second == group.key) continue;
    console_.WriteLine(
        fmt::format("警告：多{}的录像将合并到同一个文件（-f 的模板 \"{}\" 中没有 {}）：{} 与 {} 都合并到 {}",
                    GroupByMonth ? "个月" : "天", OutputNameFormat, GroupByMonth ? "MM" : "dd", DayText(found->second),
                    DayText(group.key), target));
    return;
  }
}

}  // namespace sequelle
