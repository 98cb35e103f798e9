#include "join/output_space.h"

#include <fmt/format.h>

#include "helpers/size_text.h"
#include "join/day_job.h"
#include "join/join_worker.h"
#include "platform/fs.h"

namespace sequelle {

std::int64_t SpaceNeeded(std::int64_t newBytes, std::optional<std::int64_t> appendedBytes) {
  const std::int64_t written = appendedBytes ? newBytes + *appendedBytes + newBytes : newBytes;
  return written + (written + 99) / 100;
}

std::optional<std::uint64_t> FileSystemOf(const std::string& folder) {
  std::string path = folder;
  for (;;) {
    const PathInfo info = InspectPath(path.empty() ? "." : path);
    if (info.kind != PathKind::kMissing) return info.identity.device;
    std::string parent = ParentPath(path);
    if (parent.empty() || parent == path) return std::nullopt;
    path = std::move(parent);
  }
}

bool DayJob::OnFullDisk(const std::string& target) const {
  const std::lock_guard lock(run_.fullDisksMutex_);
  if (run_.fullDisks_.empty()) return false;
  const std::optional<std::uint64_t> disk = FileSystemOf(ParentPath(target));
  return disk && run_.fullDisks_.contains(*disk);
}

void DayJob::NoteFullDisk(const std::string& target) {
  const std::string folder = ParentPath(target);
  const std::optional<std::uint64_t> disk = FileSystemOf(folder);
  {
    const std::lock_guard lock(run_.fullDisksMutex_);
    if (!disk || !run_.fullDisks_.insert(*disk).second) return;
  }
  // Once for each disk: what the day before did not fit, the days after it on that disk fit
  // even less, and a line for each of them would say the same thing a month long.
  console_.WriteLine(
      fmt::format("错误：{} 所在的磁盘空间不足，本次运行不再合并输出到这个磁盘的其余{}，它们的源文件保持不变", folder,
                  run_.GroupByMonth ? "月份" : "日期"));
}

bool DayJob::HasRoomFor(const SegmentGroup& group, const std::string& target, const std::vector<std::string>& files,
                        const std::vector<size_t>& toMerge, const std::vector<DayPart>& parts) {
  std::int64_t newBytes = 0;
  std::int64_t rewrittenBytes = 0;
  std::int64_t needed = 0;
  for (const DayPart& part : parts) {
    std::int64_t partBytes = 0;
    for (const size_t member : part.members) {
      const std::optional<FileVersion> read = VersionReadOf(files[toMerge[member]]);
      partBytes += read ? read->size : 0;
    }
    // Every part counts in full: a part put in place stays while the next one is merged.
    const std::optional<std::int64_t> onDisk = FileLength(PartTargetPath(target, part.number));
    needed += SpaceNeeded(partBytes, onDisk);
    newBytes += partBytes;
    rewrittenBytes += onDisk.value_or(0);
  }
  const std::string folder = ParentPath(target);
  const Result<std::int64_t> free = FreeSpace(folder);
  if (!free) {
    // Some shares do not tell: the merge goes on, and a full disk shows in ffmpeg's report.
    console_.WriteLine("警告：无法得知 " + folder + " 所在磁盘的空闲空间（" + free.error().text + "），不检查空间继续");
    return true;
  }
  if (free.value() > needed) return true;
  const auto size = [](std::int64_t bytes) {
    return TobrenValueExtension::ToSizeDescription(static_cast<double>(bytes), 2);
  };
  std::string made = fmt::format("{} 个新视频共 {}", toMerge.size(), size(newBytes));
  if (rewrittenBytes > 0) made += "，追加时重写已有的合并文件 " + size(rewrittenBytes) + "，新视频也要再写一次";
  console_.WriteLine(fmt::format(
      "错误：磁盘空间不足，{} 不合并，源文件保持不变：需要 {} 的空闲空间（{}，另加 1%），{} 所在的磁盘只剩 {}",
      run_.DayText(group.key), size(needed), made, folder, size(free.value())));
  ++report_.daysOutOfSpace;
  NoteFullDisk(target);
  return false;
}

}  // namespace sequelle
