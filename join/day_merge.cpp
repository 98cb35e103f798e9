// A day's merge: its lock, what is on disk of it, what is left out and why, its parts merged
// and put in place, and the account of a dry run.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "join/day_job.h"
#include "join/day_parts.h"
#include "merge/day_file_check.h"
#include "merge/interruption.h"
#include "platform/file_lock.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/open_files.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

double ToSeconds(Ticks span) { return std::chrono::duration<double>(span).count(); }

// A file operation the run cannot go on without: it ends the run with an error line.
void Require(const Result<void>& done, const std::string& what) {
  if (!done) throw std::runtime_error(what + "：" + done.error().text);
}

}  // namespace

std::optional<FileLock> DayJob::LockDay(const std::string& target, bool& waited) {
  const std::string path = JoinPath(ParentPath(target), "." + FileNameOf(target) + ".lock");
  Result<FileLock> lock = FileLock::Open(path);
  if (!lock) {
    console_.WriteLine("警告：无法锁定 " + target + "（" + lock.error().text + "），不加锁继续");
    return std::nullopt;
  }
  bool announced = false;
  for (;;) {
    const Result<bool> taken = lock.value().TryAcquire();
    if (!taken) {
      // A file system that cannot lock (some network shares): as before, without a lock.
      console_.WriteLine("警告：无法锁定 " + target + "（" + taken.error().text + "），不加锁继续");
      return std::nullopt;
    }
    if (taken.value()) return std::move(lock).value();
    if (!announced) {
      console_.WriteLine("提示：另一个运行正在处理 " + target + "，等待其完成 ...");
      announced = true;
      waited = true;
    }
    StopIfInterrupted(console_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

DayJob::Placed DayJob::PutInPlace(TemporaryFile& file, const std::string& to, Placement placement,
                                  const std::vector<std::string>& sources) {
  const std::string from = file.path();
  // The merged file reaches the disk before its name does: a power cut after the rename must
  // find the whole new day file, or the old one, never a short or empty one.
  if (const Result<void> synced = SyncFile(from); !synced) {
    console_.WriteLine("警告：无法将 " + from + " 写入磁盘（" + synced.error().text + "），源文件保持不变。");
    return Placed::kNotPlaced;
  }
  // The last moment before the day file changes: what ffmpeg read must be the version that was
  // probed and goes into the record. A source changed since (grown, rewritten, replaced) would
  // be in the record as it was and merged again, whole, by the next run. Each is opened here for
  // its disposal, which reads it again through the same open.
  openSources_.clear();
  for (const std::string& source : sources) {
    Result<RetiringFile> opened = RetiringFile::Open(source);
    const std::optional<FileVersion> read = catalog_.VersionRead(source);
    if (read && read == (opened ? opened.value().Version() : VersionOf(source))) {
      if (opened) openSources_.insert_or_assign(source, std::move(opened).value());
      continue;
    }
    openSources_.clear();
    console_.WriteLine("警告：源文件在合并过程中被改动，本次合并作废，本日的源文件保持不变，下次运行时重新合并：" +
                       source);
    return Placed::kSpoiled;
  }
  // One rename: at no moment is the day's recording only in the merged file's old name. A day
  // file that cannot be replaced (a player holds it open on Windows) or a name that is taken
  // fails its day alone: its sources stay, and the other days go on.
  const Result<void> moved = placement == Placement::kReplace ? ReplaceFile(from, to) : MoveNoReplace(from, to);
  if (!moved) {
    console_.WriteLine("警告：无法将 " + from + " 移动到 " + to + "（" + moved.error().text +
                       "），本次合并作废，本日的源文件保持不变，下次运行时重新合并。");
    return Placed::kNotPlaced;
  }
  file.Release();
  if (const Result<void> synced = SyncFolder(ParentPath(to)); !synced) {
    console_.WriteLine("警告：无法将 " + to + " 写入磁盘（" + synced.error().text + "），源文件保持不变。");
    return Placed::kNotFlushed;
  }
  return Placed::kPlaced;
}

void DayJob::MergeGroup(const SegmentGroup& group) {
  StopIfInterrupted(console_);
  const std::string target = JoinPath(run_.OutputDirectory, run_.TargetNameOf(group));
  if (!run_.DryRun && OnFullDisk(target)) {
    ++report_.daysOutOfSpace;  // said once for the disk
    return;
  }
  std::vector<std::string> files;
  files.reserve(group.list.size());
  for (const std::string& path : group.list) {
    Result<std::string> full = GetFullPath(path);
    if (!full) throw std::runtime_error("无法确定 " + path + " 的完整路径：" + full.error().text);
    files.push_back(std::move(full).value());
  }

  // One run at a time per day: two runs that write one day file (two cameras, one -o) would
  // otherwise unlink and replace each other's files. The lock is held through the day's merge
  // and disposal; what is on disk is read once it is held.
  std::optional<FileLock> dayLock;
  bool waited = false;
  if (!run_.DryRun) {
    if (const Result<void> made = CreateDirectories(ParentPath(target)); !made) {
      ShowPart(target, group.list);
      console_.WriteLine(fmt::format("{} => 创建文件夹失败：{}", group.key, made.error().text));
      ++report_.daysFailed;
      return;
    }
    dayLock = LockDay(target, waited);
  }

  // The day as it is on disk now. After a wait, the run that held the day has merged and
  // retired what it shared with this one: those segments are gone, and that is no news.
  std::vector<size_t> present;
  std::vector<std::string> presentFiles;
  std::vector<std::optional<FileVersion>> presentVersions;
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::optional<FileVersion> now = VersionOf(files[i])) {
      present.push_back(i);
      presentFiles.push_back(files[i]);
      presentVersions.push_back(now);
    } else if (!waited) {
      console_.WriteLine("提示：文件已不存在，跳过：" + group.list[i]);
    }
  }

  // What each segment holds decides its part; the parts of the day already on disk decide
  // where a format goes, and their records which segments they hold already.
  catalog_.ProbeAll(presentFiles, {}, presentVersions);
  std::vector<std::string> dayFiles;
  for (int number = 1; FileExists(PartTargetPath(target, number)); ++number) {
    dayFiles.push_back(PartTargetPath(target, number));
    catalog_.Forget(dayFiles.back());
  }
  if (!run_.DryRun && !RemoveLeftovers(target, static_cast<int>(dayFiles.size()) + 1)) {
    ++report_.daysPostponed;
    return;
  }
  // A file a camera or an upload still writes is left for a later run, whatever its name says.
  present = LeaveOutUnsettled(group.list, files, present, ParentPath(target));
  if (present.empty()) return;
  // A day file that is damaged stays exactly as it is: appended to, it would pass its loss on
  // to the new file as if it were the whole day, and nothing may repair it in place. The new
  // recordings go into the next part; what its record holds is not merged again.
  std::vector<const MediaInfo*> existing;
  std::set<std::string> damaged;
  for (const std::string& dayFile : dayFiles) {
    const Result<MediaInfo>& probed = catalog_.Probe(dayFile);
    const std::string flaw = WhyDayFileDamaged(probed);
    existing.push_back(flaw.empty() ? &probed.value() : nullptr);
    if (flaw.empty()) continue;
    damaged.insert(dayFile);
    console_.WriteLine("警告：已有的合并文件已损坏（" + flaw +
                       "），保持原样，不再向其中追加，新的录像写入下一个文件：" + dayFile);
  }
  // Twins are one day's recordings: what was merged of the day before is no longer asked for.
  if (group.key != mergedKey_) {
    mergedThisRun_.clear();
    mergedKey_ = group.key;
  }
  // The day's files of the run's other cameras (or channels) may hold a recording under this
  // camera's folders too: a hard link, or a copy, merged there by this run or an earlier one.
  // Only this camera's own files are appended to and checked for its timeline.
  std::vector<std::string> holders = dayFiles;
  for (std::string& sibling : run_.SiblingDayFiles(group, target)) {
    if (!WhyDayFileDamaged(catalog_.Probe(sibling)).empty()) damaged.insert(sibling);
    holders.push_back(std::move(sibling));
  }
  std::vector<size_t> toMerge = LeaveOutMergedSegments(group.list, files, present, holders, damaged);
  LeaveOutEmpty(group.list, files, toMerge);
  const std::vector<size_t> twins = LeaveOutTwins(group.list, files, toMerge);
  if (toMerge.empty()) return;
  const std::vector<std::pair<std::string, DayRecord>> records = RecordsOf(dayFiles);
  if (ClashesOnTimeline(group, files, toMerge, records)) {
    ++report_.daysFailed;
    return;
  }
  NoteLateArrivals(group, toMerge, records);

  std::vector<const MediaInfo*> formats;
  for (const size_t i : toMerge) {
    const Result<MediaInfo>& probed = catalog_.Probe(files[i]);
    formats.push_back(probed ? &probed.value() : nullptr);
    if (probed && !probed.value().cutShort.empty()) {
      // Merged for what it holds; the original stays, as .old, for whatever a repair may find.
      console_.WriteLine(
          fmt::format("警告：文件不完整（{}），只能合并其中的 {:.3f} 秒（文件声明 {:.3f} 秒），原文件将保留：{}",
                      probed.value().cutShort, ToSeconds(HeldDuration(probed.value())),
                      ToSeconds(probed.value().duration), group.list[i]));
    }
  }
  std::map<std::string, PlannedRecording> planned;
  for (const size_t i : toMerge) {
    planned.emplace(files[i], PlannedRecording{group.starts[i], run_.RecordedCamera(group.cameras[i]),
                                               run_.channels_[group.channels[i]]});
  }

  const std::vector<DayPart> parts = SplitIntoParts(formats, existing, run_.OutputType);
  // A dry run writes nothing, and what a day finds free depends on what the days before it wrote.
  if (!run_.DryRun && !HasRoomFor(group, target, files, toMerge, parts)) return;
  bool dayMerged = true;
  for (const DayPart& part : parts) {
    if (OnFullDisk(target)) break;  // a part before it filled the disk
    std::vector<std::string> shown;
    std::vector<std::string> partFiles;
    for (const size_t member : part.members) {
      shown.push_back(group.list[toMerge[member]]);
      partFiles.push_back(files[toMerge[member]]);
    }
    dayMerged = MergePart(shown, partFiles, planned, PartTargetPath(target, part.number)) && dayMerged;
  }
  // A copy goes as its twin went: retired once a day file holds that, kept as it is otherwise.
  if (!run_.DryRun && !twins.empty()) {
    for (const size_t i : LeaveOutMergedSegments(group.list, files, twins, {}, {})) {
      console_.WriteLine("提示：同一录像的另一份没有合并，本份保持不变：" + group.list[i]);
    }
  }
  ++(dayMerged ? report_.daysMerged : report_.daysFailed);
}

bool DayJob::RemoveLeftovers(const std::string& target, int parts) {
  // A run that died (or was killed right after putting a day file in place) leaves its
  // unfinished merges and its lock file. Neither holds a recording that is not also somewhere
  // else: sources are retired only once the day file holding them is in place. The day's lock
  // says that no other run is writing them; an ffmpeg that outlived its run may be, and its
  // file is not removed under it.
  std::vector<OpenFileQuery> stale;
  for (int number = 1; number <= parts; ++number) {
    const std::string temporary = PartTargetPath(target, number) + ".tmp";
    for (const std::string& path : {temporary, temporary + ".swp"}) {
      const PathInfo info = InspectPath(path);
      if (info.kind == PathKind::kFile) stale.push_back({path, info.identity});
    }
  }
  const std::vector<std::optional<std::string>> writers = FindWriters(stale);
  for (size_t i = 0; i < stale.size(); ++i) {
    if (!writers[i]) continue;
    console_.WriteLine("提示：上次运行留下的临时文件仍在被写入（" + *writers[i] + "），本日留待以后合并：" +
                       stale[i].path);
    return false;
  }
  for (const OpenFileQuery& leftover : stale) {
    Require(DeleteFile(leftover.path), "无法删除临时文件 " + leftover.path);
    console_.WriteLine("提示：已删除上次运行留下的临时文件：" + leftover.path);
  }
  return true;
}

bool DayJob::MergePart(const std::vector<std::string>& shown, const std::vector<std::string>& files,
                       const std::map<std::string, PlannedRecording>& planned, const std::string& target) {
  const std::string temporary = target + ".tmp";
  const std::string swap = temporary + ".swp";
  // The sources opened for their disposal (PutInPlace) are closed on every way out.
  struct ClosesSources {
    std::map<std::string, RetiringFile>& open;
    ~ClosesSources() { open.clear(); }
  } const closesSources{openSources_};
  ShowPart(target, shown);
  if (run_.DryRun) {
    ShowPlannedPart(files, target);
    return true;
  }
  // The files written here are read again by the checks and the record: nothing known of them
  // holds. (The day file itself was read under the day's lock.)
  const auto forgetWritten = [&] {
    for (const std::string& path : {target, temporary, swap}) catalog_.Forget(path);
  };
  catalog_.Forget(temporary);
  catalog_.Forget(swap);
  const auto recordOf = [&](const std::vector<std::string>& list) { return RecordOfRun(list, files, planned); };
  const auto appendedRecordOf = [&](const std::vector<std::string>& list) { return RecordOfRun(list, {}, planned); };

  // What a run that died left here is gone by now (RemoveLeftovers); ffmpeg would not write
  // over it.
  // The unfinished merge is removed on every way out until it is in place (or must stay).
  TemporaryFile temporaryFile(temporary);
  const CombineResult merged = CombineAsync(files, temporary, true, recordOf);
  if (!merged.succeeded) {
    console_.WriteLine(merged.outOfSpace ? "- 合并失败！（磁盘空间不足）" : "- 合并失败！");
    if (merged.outOfSpace) NoteFullDisk(target);
    temporaryFile.Remove();
    CleanUpPendingFile(false);
    return false;
  }

  if (run_.AutoFix) Untrunc::LogSucceedCombine(files);
  console_.WriteLine("- 合并成功！");
  if (!FileExists(target)) {
    if (PutInPlace(temporaryFile, target, Placement::kNew, files) != Placed::kPlaced) {
      CleanUpPendingFile(false);
      return false;
    }
  } else {
    console_.WriteLine("- 已存在原始合并文件，二次合并！");
    TemporaryFile swapFile(swap);
    catalog_.Forget(temporary);  // as written, with its record
    // Day files are never skipped nor handed to the repair tool: a day file that cannot be read
    // was kept out of the append already, and a repair would replace the day by what it finds.
    const CombineResult appended =
        CombineAsync({target, temporary}, swap, false, appendedRecordOf, RecoveryRules{false, false});
    // A second merge that left out the old target (or the new part) would replace the day by
    // a part of it: that counts as failed, and the old target stays as it is.
    if (!appended.succeeded || !appended.leftOut.empty()) {
      console_.WriteLine(appended.outOfSpace ? "- 二次合并失败！（磁盘空间不足）" : "- 二次合并失败！");
      if (appended.outOfSpace) NoteFullDisk(target);
      temporaryFile.Release();  // the new merge stays beside the old target for a later run
      return false;
    }
    console_.WriteLine("- 二次合并完成！");
    if (const Placed placed = PutInPlace(swapFile, target, Placement::kReplace, files); placed != Placed::kPlaced) {
      // Spoiled, the new part goes too: it holds the changed source as it was.
      if (placed == Placed::kSpoiled) temporaryFile.Remove();
      CleanUpPendingFile(false);
      return false;
    }
    Require(DeleteFile(temporary), "无法删除临时文件 " + temporary);
    temporaryFile.Release();
  }

  NoteGaps(target);
  report_.bytesWritten += FileLength(target).value_or(0);
  report_.segmentsMerged += static_cast<int>(files.size() - merged.leftOut.size());
  report_.segmentsRepaired += static_cast<int>(merged.repaired.size());
  NoteMerged(files, merged, target);
  DisposeOfPart(files, merged);
  forgetWritten();
  CleanUpPendingFile(false);
  return true;
}

void DayJob::ShowPart(const std::string& target, const std::vector<std::string>& shown) {
  if (run_.progress_) {
    if (const std::optional<std::string> line =
            run_.progress_->LineFor(run_.dayIndex_, std::chrono::steady_clock::now())) {
      console_.WriteLine(*line);
    }
  }
  console_.WriteLine("=> 初次合并，目标路径：" + target);
  console_.WriteLine(fmt::format("=> 包含 {} 视频：", shown.size()));
  for (size_t i = 0; i < shown.size(); ++i) console_.WriteLine(fmt::format("  [{:05d}] {}", i + 1, shown[i]));
}

void DayJob::ShowPlannedPart(const std::vector<std::string>& files, const std::string& target) {
  for (const std::string& file : files) {
    if (const Result<MediaInfo>& probed = catalog_.Probe(file); !probed) {
      console_.WriteLine("  - 无法读取，合并时由 ffmpeg 判断：" + file);
    }
  }
  const bool made = !run_.shownTargets_.insert(target).second;
  const bool appends = made || FileExists(target);
  console_.WriteLine(appends ? "- 将追加到已有的合并文件：" + target : "- 将新建合并文件：" + target);
  std::int64_t bytes = 0;
  for (const std::string& file : files) bytes += VersionReadOf(file).value_or(FileVersion{}).size;
  run_.dryRunTotals_.AddPart(run_.dayIndex_, appends ? DryRunTotals::Into::kAppend : DryRunTotals::Into::kNewFile,
                             files.size(), bytes);
  for (const std::string& file : files) {
    // A file cut short keeps its original, as .old, also with -d.
    console_.WriteLine((run_.DeleteSource && !IsCutShort(file) ? "  - 将删除：" : "  - 将重命名：") + file);
  }
}

}  // namespace sequelle
