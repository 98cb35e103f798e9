#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <numeric>
#include <span>
#include <thread>

#include "helpers/size_text.h"
#include "join/day_blocks.h"
#include "join/day_job.h"
#include "join/day_jobs.h"
#include "join/join_worker.h"
#include "merge/interruption.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "repair/untrunc.h"

namespace sequelle {

void JoinWorker::JoinAsync(const std::vector<SegmentGroup>& plan) {
  const auto started = planStarted_.value_or(std::chrono::steady_clock::now());
  // With nothing to merge the run says so; a path that was missing still gets its line.
  if (plan.empty() && !report_.HasNotes() && !PruneOldDays) return;
  const std::vector<std::vector<std::size_t>> jobs =
      CutIntoJobs(plan, [&](const SegmentGroup& group) { return JoinPath(OutputDirectory, TargetNameOf(group)); });
  // A dry run has nothing to wait for, and the repair reference is one for the whole run, kept
  // from the first good day on: those go one day after the other.
  if (Jobs > 1 && jobs.size() > 1 && !DryRun && !AutoFix) {
    MergeSideBySide(plan, jobs);
  } else {
    // Shown to the eye alone: a journal or a file has the day headers and the summary.
    if (!DryRun && console_.IsTerminal()) progress_.emplace(PlannedBytes(plan), std::chrono::steady_clock::now());
    DayJob days(*this, console_, catalog_, report_, TranscodeAudio);
    // While ffmpeg copies a day, mostly on one core, the next day's sources are read on another:
    // the run then costs little more than ffmpeg's copies one after the other. What changes on
    // disk before that day's turn is read again then.
    std::future<MediaCatalog> nextDay;
    for (dayIndex_ = 0; dayIndex_ < plan.size(); ++dayIndex_) {
      if (!DryRun && dayIndex_ + 1 < plan.size()) {
        nextDay = std::async(std::launch::async, [&group = plan[dayIndex_ + 1]] {
          MediaCatalog read;
          read.ProbeAll(FullPathsOf(group));
          return read;
        });
      }
      days.MergeGroup(plan[dayIndex_]);
      // A day's sources and day files are read again if a later day meets them; only the repair
      // reference, whose disposal waits, is still asked about.
      catalog_.ForgetAllBut(PendingFiles);
      if (nextDay.valid()) catalog_.Absorb(nextDay.get());
    }
  }
  CleanUpPendingFile(true);
  // An interrupt that came while the last day was disposed of waited for it to finish; the run
  // still ends as interrupted.
  StopIfInterrupted(console_);
  PruneOldCopies();  // after the merges: what they put in place counts
  if (DryRun) {
    console_.WriteLine(dryRunTotals_.Line());
    return;
  }
  const auto took = std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now() - started);
  console_.WriteLine(SummaryLine(report_, took));
}

void JoinWorker::MergeSideBySide(const std::vector<SegmentGroup>& plan,
                                 const std::vector<std::vector<std::size_t>>& jobs) {
  DaysOnTheConsole shown(console_, jobs.size());
  std::mutex mutex;  // guards what follows, the run's report and TranscodeAudio
  std::size_t next = 0;
  std::exception_ptr ended;
  const auto work = [&] {
    for (;;) {
      std::size_t job = 0;
      bool transcodeAudio = false;
      {
        const std::lock_guard lock(mutex);
        if (ended || next == jobs.size()) return;
        job = next++;
        transcodeAudio = TranscodeAudio;
      }
      const std::string day = DayText(plan[jobs[job].front()].key);
      shown.Started(day);
      DayBlockConsole block;
      // The first day was read ahead into the run's catalog while ffmpeg's check ran.
      MediaCatalog ownCatalog;
      RunReport report;
      std::exception_ptr failure;
      try {
        DayJob days(*this, block, job == 0 ? catalog_ : ownCatalog, report, transcodeAudio);
        for (const std::size_t group : jobs[job]) days.MergeGroup(plan[group]);
      } catch (...) {
        failure = std::current_exception();
      }
      shown.Finished(day, block.Take());
      // Each day's threads leave what they freed in heap arenas of their own: given back, days
      // side by side take no more than one day after the other. (One after the other, a day's
      // memory is reused by the next, and the giving back would cost more time than it saves.)
      ReturnFreedMemory();
      const std::lock_guard lock(mutex);
      report_.Add(report);
      TranscodeAudio = TranscodeAudio || transcodeAudio;
      if (failure && !ended) ended = failure;
    }
  };
  {
    std::vector<std::jthread> others;
    for (std::size_t i = 1; i < std::min<std::size_t>(static_cast<std::size_t>(Jobs), jobs.size()); ++i) {
      others.emplace_back(work);
    }
    work();
  }
  if (ended) std::rethrow_exception(ended);
}

void RunReport::Add(const RunReport& day) {
  daysMerged += day.daysMerged;
  daysFailed += day.daysFailed;
  segmentsMerged += day.segmentsMerged;
  bytesWritten += day.bytesWritten;
  segmentsLeftOut += day.segmentsLeftOut;
  segmentsRepaired += day.segmentsRepaired;
  pathsMissing += day.pathsMissing;
  sourcesNotRetired += day.sourcesNotRetired;
  sourcesUnsettled += day.sourcesUnsettled;
  daysPostponed += day.daysPostponed;
  filesUndated += day.filesUndated;
  foldersEmpty += day.foldersEmpty;
  recordingGaps += day.recordingGaps;
  nothingDated = nothingDated || day.nothingDated;
  daysOutOfSpace += day.daysOutOfSpace;
  pruneAsked = pruneAsked || day.pruneAsked;
  oldCopiesPruned += day.oldCopiesPruned;
  bytesPruned += day.bytesPruned;
  oldCopiesNotPruned += day.oldCopiesNotPruned;
}

std::string SummaryLine(const RunReport& report, Ticks took) {
  // What needs a look comes right after the days, each only when there is some: a run that
  // exits with 1 says why on this line.
  std::string notes;
  if (report.segmentsLeftOut > 0) notes += fmt::format("，跳过 {} 个无法读取的视频", report.segmentsLeftOut);
  if (report.segmentsRepaired > 0) notes += fmt::format("，修复 {} 个视频", report.segmentsRepaired);
  if (report.pathsMissing > 0) notes += fmt::format("，{} 个指定的路径不存在", report.pathsMissing);
  if (report.sourcesNotRetired > 0) notes += fmt::format("，{} 个源文件未能删除或重命名", report.sourcesNotRetired);
  if (report.sourcesUnsettled > 0) notes += fmt::format("，{} 个视频仍在写入，留待以后合并", report.sourcesUnsettled);
  if (report.daysPostponed > 0) notes += fmt::format("，{} 天的临时文件仍在被写入，留待以后合并", report.daysPostponed);
  if (report.filesUndated > 0) notes += fmt::format("，{} 个 MP4 文件无法判断录制时间", report.filesUndated);
  if (report.foldersEmpty > 0) notes += fmt::format("，{} 个指定的文件夹中没有视频", report.foldersEmpty);
  if (report.daysOutOfSpace > 0) notes += fmt::format("，{} 天因磁盘空间不足未合并", report.daysOutOfSpace);
  if (report.pruneAsked) {
    notes += fmt::format("，清理 {} 个旧文件（.old），释放 {}", report.oldCopiesPruned,
                         TobrenValueExtension::ToSizeDescription(static_cast<double>(report.bytesPruned), 2));
  }
  if (report.oldCopiesNotPruned > 0) notes += fmt::format("，{} 个旧文件无法清理", report.oldCopiesNotPruned);
  if (report.recordingGaps > 0) notes += fmt::format("，{} 处录像缺口", report.recordingGaps);
  return fmt::format("=> 本次合并：成功 {} 天，失败 {} 天{}，共合并 {} 个视频，写入 {}，耗时 {}", report.daysMerged,
                     report.daysFailed, notes, report.segmentsMerged,
                     TobrenValueExtension::ToSizeDescription(static_cast<double>(report.bytesWritten), 2),
                     TobrenDateTimeExtension::ToFriendlyDisplayShort(took));
}

void JoinWorker::ProbeAhead(const std::vector<SegmentGroup>& plan, const std::function<bool()>& keepGoing) {
  // The first day only: what is read of a day is held until the day is done.
  if (!plan.empty() && keepGoing()) catalog_.ProbeAll(FullPathsOf(plan.front()), keepGoing);
}

std::vector<std::string> FullPathsOf(const SegmentGroup& group) {
  std::vector<std::string> files;
  files.reserve(group.list.size());
  for (const std::string& path : group.list) {
    if (Result<std::string> full = GetFullPath(path)) files.push_back(std::move(full).value());
  }
  return files;
}

std::vector<std::string> JoinWorker::SiblingDayFiles(const SegmentGroup& group, const std::string& target) const {
  std::vector<std::string> siblings;
  if (!PerCameraFiles() && !PerChannelFiles()) return siblings;
  // Every camera (channel) of the run when the template names it, else the group's own.
  const auto each = [](bool all, std::uint32_t own, size_t count) {
    if (!all) return std::vector<std::uint32_t>{own};
    std::vector<std::uint32_t> indices(count);
    std::iota(indices.begin(), indices.end(), std::uint32_t{0});
    return indices;
  };
  for (const std::uint32_t camera : each(PerCameraFiles(), group.camera, cameras_.size())) {
    for (const std::uint32_t channel : each(PerChannelFiles(), group.channel, channels_.size())) {
      const std::string name = camera < cameras_.size() ? cameras_[camera].name : "";
      const std::string number = channel < channels_.size() ? channels_[channel] : "";
      const std::string other = JoinPath(OutputDirectory, GetTargetPathName(group.key, name, number));
      if (SamePath(other, target)) continue;
      for (int part = 1; FileExists(PartTargetPath(other, part)); ++part)
        siblings.push_back(PartTargetPath(other, part));
    }
  }
  return siblings;
}

std::string JoinWorker::RecordedCamera(std::uint32_t camera) const {
  // With '/' between its folders on every system: a day file on a share is read by both.
  std::string name = cameras_[camera].name;
  std::replace(name.begin(), name.end(), kDirectorySeparator, '/');
  return name;
}

std::string JoinWorker::DayText(std::int32_t key) const {
  return GroupByMonth ? fmt::format("{:04d}-{:02d}", key >> 9, (key >> 5) & 15)
                      : fmt::format("{:04d}-{:02d}-{:02d}", key >> 9, (key >> 5) & 15, key & 31);
}

}  // namespace sequelle
