// The one worker of a run: its settings, read from the command line, and the operations that
// plan, merge and dispose. Every operation runs on the run's single flow and waits for the
// children it starts; the names ending in Async mark those that wait on a child or the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "helpers/date_time.h"
#include "helpers/result.h"
#include "join/day_parts.h"
#include "join/dry_run_totals.h"
#include "join/name_dating.h"
#include "join/prune.h"
#include "join/recording_gaps.h"
#include "join/run_progress.h"
#include "join/segment_group.h"
#include "join/recording_names.h"
#include "join/segment_group.h"
#include "join/settle.h"
#include "merge/record_transport.h"
#include "merge/recovery.h"
#include "merge/verify.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace sequelle {

// What the plan knows of a recording that the record of its day file keeps.
struct PlannedRecording {
  LocalDateTime start;  // on the wall clock
  std::string camera;
  std::string channel;
};

// What the check of ffmpeg found: whether `ffmpeg -version` ran and exited with 0; when not,
// the program it found (empty: none) and why that one did not run.
struct FfmpegCheck {
  bool works = false;
  std::string program;
  std::string why;
};

// What a run did, for its last line and its exit status.
struct RunReport {
  int daysMerged = 0;  // days whose every part was merged and put in place
  int daysFailed = 0;
  int segmentsMerged = 0;
  std::int64_t bytesWritten = 0;  // the size of every day file written
  int segmentsLeftOut = 0;        // that ffmpeg could not read (-ie): in no day file
  int segmentsRepaired = 0;       // merged as a repaired copy (-fix)
  int pathsMissing = 0;           // named on the command line, not there
  int sourcesNotRetired = 0;      // that could not be renamed or deleted, or changed after they were read
  int sourcesUnsettled = 0;       // still being written: left for a later run, no failure
  int daysPostponed = 0;          // whose unfinished merge another program still writes: no failure
  int filesUndated = 0;           // MP4 files whose names tell no time: left alone, no failure
  int foldersEmpty = 0;           // named folders without any MP4 file (an unmounted share?)
  int recordingGaps = 0;          // longer than --gap, in the day files written: no failure
  bool nothingDated = false;      // MP4 files were found, and none could be dated
  int daysOutOfSpace = 0;         // not tried: their output's disk had too little room
  bool pruneAsked = false;        // --prune-old was given
  int oldCopiesPruned = 0;        // ".old" files deleted (in a dry run: that would be)
  std::int64_t bytesPruned = 0;   // their sizes
  int oldCopiesNotPruned = 0;     // that were to be deleted, and could not be
  // Adds what one day job counted (the days side by side each count for themselves).
  void Add(const RunReport& day);
  bool Failed() const {
    return daysFailed > 0 || segmentsLeftOut > 0 || pathsMissing > 0 || sourcesNotRetired > 0 || foldersEmpty > 0 ||
           nothingDated || daysOutOfSpace > 0 || oldCopiesNotPruned > 0;
  }
  // Whether something beyond the days needs a look (or a repair was made).
  bool HasNotes() const {
    return segmentsLeftOut > 0 || segmentsRepaired > 0 || pathsMissing > 0 || sourcesNotRetired > 0 ||
           sourcesUnsettled > 0 || daysPostponed > 0 || filesUndated > 0 || foldersEmpty > 0 || nothingDated ||
           daysOutOfSpace > 0;
  }
};

// The placeholders of the name template for the camera a segment comes from, and for the
// channel number its name gives.
inline constexpr std::string_view kCameraPlaceholder = "{camera}";
inline constexpr std::string_view kChannelPlaceholder = "{channel}";
// How many undated files the warning about them names.
inline constexpr std::size_t kUndatedExamples = 3;

// The absolute paths of `group`'s segments (those that can be made absolute).
std::vector<std::string> FullPathsOf(const SegmentGroup& group);

// The last line of a run: the days merged and failed, what needs a look, the segments merged,
// the bytes written and the time taken.
std::string SummaryLine(const RunReport& report, Ticks took);

class JoinWorker {
 public:
  explicit JoinWorker(Console& console) : console_(console) {}
  JoinWorker(const JoinWorker&) = delete;
  JoinWorker& operator=(const JoinWorker&) = delete;

  // Settings; their meaning is given by the options that set them.
  std::string OutputNameFormat;           // -f; empty: the default template
  std::string OutputDirectory;            // -o; empty: the current folder
  std::string OutputType = "mkv";         // -t: "mkv" or "mp4"
  std::vector<std::string> PendingFiles;  // repair references whose disposal waits
  std::vector<std::string> InputPaths;    // every argument that is no option
  bool GroupByMonth = false;              // -gm
  bool DeleteSource = false;              // -d
  bool TranscodeAudio = false;            // set once a container refused the audio
  bool Verbose = false;                   // -v
  bool AutoFix = false;                   // -fix
  bool IgnoreError = false;               // -ie
  bool DryRun = false;                    // -n: show what a run would do, change nothing
  // -j: how many days are merged side by side; 1 merges them one after the other, as ever.
  int Jobs = 1;
  // --settle: how long a file that is not whole yet must stay unchanged to count as finished.
  std::chrono::seconds SettleAge = kDefaultSettleAge;
  // --name-pattern: the user's own form of file names, tried after the two of the name's own.
  std::optional<NamePattern> OwnNamePattern;
  // --prune-old: ".old" files below the named folders older than this many days go once a sound
  // day file holds their recordings whole (see join/prune.h).
  std::optional<int> PruneOldDays;
  // --gap: how long a pause between two recordings of a day file must be to count as a gap.
  std::chrono::seconds GapLongerThan = kDefaultGapThreshold;

  // The command under which ffmpeg is started, a bare name.
  static std::string FfmpegCmd() { return ExecutableName("ffmpeg"); }

  // Starts checking that ffmpeg works: that the program FfmpegCmd() names is found, and that
  // `ffmpeg -version` starts and exits with 0. Prints nothing. The check takes as long as
  // ffmpeg takes to load, so work that needs no ffmpeg yet can go on meanwhile.
  std::future<FfmpegCheck> CheckFfmpegAsync();

  // The join of a plan that BuildPlan gave: merges and disposes of one group after the other.
  void JoinAsync(const std::vector<SegmentGroup>& plan);
  // The join's first phase: finds, dates and groups the segments, settles the output folder and
  // prints what will happen. An empty plan means there is nothing to merge.
  std::vector<SegmentGroup> BuildPlan();
  // Reads ahead what the merge of `plan`'s first day will ask of its segments (their streams,
  // durations and digests), for as long as `keepGoing` says; changes nothing. Whatever changes
  // on disk before the day is merged is read again then.
  void ProbeAhead(const std::vector<SegmentGroup>& plan, const std::function<bool()>& keepGoing);

  // The start time carried by a file name (without folder and last extension).
  static NameDating ParseDateTimeFromFileName(std::string_view name);
  // The target's name for a group key: the template with yyyy, MM and dd filled in, a point
  // and the output type. Relative to OutputDirectory unless absolute.
  std::string GetTargetPathName(std::int32_t key) const;
  // The same, with {camera} and {channel} in the template filled in.
  std::string GetTargetPathName(std::int32_t key, std::string_view camera, std::string_view channel = "") const;
  // The target's name for `group`: its key, and its camera and channel when the template names
  // them.
  std::string TargetNameOf(const SegmentGroup& group) const;
  // True when the template names the camera: each camera then gets its own files.
  bool PerCameraFiles() const;
  // True when the template names the channel: each channel then gets its own files.
  bool PerChannelFiles() const;

  // Merges `files` in order into `target` with ffmpeg (concat demuxer, stream copy), retrying
  // as the recovery rules say, with this worker's settings. Throws EndOfRun when the target
  // cannot be created or the run is interrupted.
  // `recordOf` gives the record the output carries for a run of exactly these files; without
  // it, the output carries none.
  // `rules` replace the run's -ie and -fix for this merge (an append, which neither skips nor
  // repairs anything: its inputs are day files).
  CombineResult CombineAsync(const std::vector<std::string>& files, const std::string& target, bool allowAudioTranscode,
                             std::function<RecordForFfmpeg(const std::vector<std::string>& files)> recordOf = {},
                             std::optional<RecoveryRules> rules = std::nullopt);
  // True when a file can be created at `path`; leaves no file there.
  static bool TestPermission(const std::string& path);

  // Disposes of the held-back repair references: all of them with `force`, otherwise only
  // those that are no longer the reference.
  void CleanUpPendingFile(bool force);

  const RunReport& Report() const { return report_; }

 private:
  // Merges `plan`'s jobs (CutIntoJobs) up to Jobs at a time, each day's lines shown as one block
  // when it ends; an interrupt or a failure that ends the run lets the days under way finish as
  // they would alone, starts no other, and is passed on.
  void MergeSideBySide(const std::vector<SegmentGroup>& plan, const std::vector<std::vector<std::size_t>>& jobs);

 public:
 private:
  friend class DayJob;  // a day's merge reads the run's settings and what its plan found
  // Drops from the plan the day files of this run (a target, a part, its ".tmp" or ".swp").
  void LeaveOutOwnDayFiles(std::vector<DatedSegment>& dated) const;
  // Deletes the ".old" files the search found (oldCopies_) that --prune-old lets go, each after
  // a line; in a dry run, says which it would delete. (join/prune.cpp)
  void PruneOldCopies();

  // The camera named `name`, as an index into cameras_.
  std::uint32_t CameraOf(const std::string& name);
  // The channel `channel` ("" for none), as an index into channels_.
  std::uint32_t ChannelOf(const std::string& channel);
  // Warns, and returns true, when an hour folder among `folders` (YYYYMMDDHH) names another
  // hour than `start`, which the name of `path` gives as an instant: the camera's zone is
  // another, and the warning names the one that makes them agree.
  bool WarnOfOtherZone(const std::string& path, const std::vector<std::string_view>& folders, LocalDateTime start);
  // One warning when two days (or months) of `plan` would go into one file.
  void WarnOfSharedTargets(const std::vector<SegmentGroup>& plan);
  // The day files of `group`'s day (or month) for the run's other cameras and channels, when
  // the template gives each its own: every part that is there, `target`'s own left out.
  std::vector<std::string> SiblingDayFiles(const SegmentGroup& group, const std::string& target) const;
  // The name of a camera of the run as records keep it.
  std::string RecordedCamera(std::uint32_t camera) const;
  // The day (or month) of a group key as the messages write it.
  std::string DayText(std::int32_t key) const;

  struct CameraFolder {
    std::string name;  // what {camera} becomes
  };
  std::vector<CameraFolder> cameras_;
  std::map<std::string, std::uint32_t> cameraIndex_;  // by name
  std::vector<std::string> channels_;

  Console& console_;
  // Read by the day jobs side by side (-j): each stamps files once per file system.
  FileSystemClock clock_;
  // When the run's planning began: the run's time is counted from there.
  std::optional<std::chrono::steady_clock::time_point> planStarted_;
  // What each segment and day file of the run holds, probed once.
  MediaCatalog catalog_;
  // The day files a dry run has shown as made: the next day of the same file appends to it.
  std::set<std::string> shownTargets_;
  // The file systems (devices) found too full for a day: no later day is merged onto them.
  std::set<std::uint64_t> fullDisks_;
  std::mutex fullDisksMutex_;  // days side by side meet full disks at the same time
  // The ".old" files the search found, for --prune-old.
  std::vector<FoundOldCopy> oldCopies_;
  DryRunTotals dryRunTotals_;
  // On a terminal, the line before each day's first header; the day being merged, in the plan.
  std::optional<RunProgress> progress_;
  std::size_t dayIndex_ = 0;
  RunReport report_;
};

}  // namespace sequelle
