// The one worker of a run: its settings, read from the command line, and the operations that
// plan, merge and dispose. Every operation runs on the run's single flow and waits for the
// children it starts; the names ending in Async mark those that wait on a child or the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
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
  // Drops from the plan the day files of this run (a target, a part, its ".tmp" or ".swp").
  void LeaveOutOwnDayFiles(std::vector<DatedSegment>& dated) const;
  // Waits for the day's lock (a hidden file beside the day file), saying once that it waits
  // (and then setting `waited`); nothing, after a warning, when the file system cannot lock.
  std::optional<FileLock> LockDay(const std::string& target, bool& waited);
  // The positions in `files` (shown as `shown`), of those in `candidates`, of the files that are
  // settled (see join/settle.h); each other one gets a notice and is left for a later run.
  // `dayFolder` is where the day file goes.
  std::vector<size_t> LeaveOutUnsettled(const std::vector<std::string>& shown, const std::vector<std::string>& files,
                                        const std::vector<size_t>& candidates, const std::string& dayFolder);
  // Removes the ".tmp" and ".tmp.swp" files of the day's parts 1 to `parts` that a run before
  // left behind, with a notice each. False, after a notice, when a program still writes one (an
  // ffmpeg that outlived its run): the day then waits for a later run.
  bool RemoveLeftovers(const std::string& target, int parts);
  enum class Placement { kNew, kReplace };
  void MergeGroup(const SegmentGroup& group);
  // Merges one part of a day (`files`, shown as `shown`, as `planned` says) into `target`,
  // whose folder exists, and disposes of its sources; in a dry run, says what it would do. True
  // when it was merged.
  bool MergePart(const std::vector<std::string>& shown, const std::vector<std::string>& files,
                 const std::map<std::string, PlannedRecording>& planned, const std::string& target);
  // The segment at `path` as a day file's record lists it (its place in the file not yet set);
  // nothing when the file cannot be read.
  std::optional<RecordedSegment> RecordedSegmentOf(const std::string& path, const PlannedRecording& planned);
  // The record for a merge of exactly `files`, in order: a day file's own record moved
  // to where the file goes, and an entry for each segment (a repaired copy listed as its
  // original), as `planned` says, and whether the file holds it whole or in part.
  // The files of `partFiles` (the part being merged, in order) that `files` leaves out are
  // listed as not held, where they would have been.
  RecordForFfmpeg RecordOfRun(const std::vector<std::string>& files, const std::vector<std::string>& partFiles,
                              const std::map<std::string, PlannedRecording>& planned);
  // The positions in `files` (shown as `shown`), of those in `candidates`, of the segments still
  // to merge: one that a day file in `dayFiles` holds by its record (its name, or the file it
  // is, with its size and digest) is retired as merged (after that file is flushed), and a file
  // that carries a record itself is no segment. One that a record lists as held in part or not
  // at all, or that a `damaged` day file lists, is kept as an original.
  std::vector<size_t> LeaveOutMergedSegments(const std::vector<std::string>& shown,
                                             const std::vector<std::string>& files,
                                             const std::vector<size_t>& candidates,
                                             const std::vector<std::string>& dayFiles,
                                             const std::set<std::string>& damaged);
  // The version of the file that was read at `path` (its target, for a link); nothing when
  // there is none.
  std::optional<FileVersion> VersionReadOf(const std::string& path) const;
  // The header of a part: its target and its segments as discovered.
  void ShowPart(const std::string& target, const std::vector<std::string>& shown);
  // The dry run's account of a part: where it would go and what would become of its sources.
  void ShowPlannedPart(const std::vector<std::string>& files, const std::string& target);
  // Retires the sources of a merged part: renamed or deleted, kept when the merge left them out,
  // a repaired original renamed, the repair reference held back.
  void DisposeOfPart(const std::vector<std::string>& files, const CombineResult& merged);
  enum class Placed { kPlaced, kNotPlaced, kSpoiled, kNotFlushed };
  // Flushes `file`, moves it to `to` (kReplace: over the file there, in one rename; kNew: never
  // over a file), releases it and flushes the folder. Before the move, every one of `sources`
  // must still be the version that was read: otherwise, after a warning, kSpoiled and nothing
  // is moved. kNotPlaced after a warning when the flush or the move fails (nothing changed),
  // kNotFlushed when the folder's flush does.
  Placed PutInPlace(TemporaryFile& file, const std::string& to, Placement placement,
                    const std::vector<std::string>& sources);
  enum class Retirement { kDelete, kRename, kKeep };
  enum class Retired { kDone, kChanged, kNameTaken, kFailed };
  // Deletes the source at `path` (kDelete) or renames it to ".old" (kRename; kKeep: an original,
  // whose ".old" name is checked first), only while it is still the version that was read.
  // kChanged after a warning when it is not; kNameTaken (kKeep only, nothing printed) when its
  // ".old" name is taken; kFailed with the system's reason in `why`. `lineBefore` is printed
  // before the change, followed by the path (kKeep: by the new name), `lineAfter` + path after
  // it. Where letter case folds and ".old" is taken in another case, a numbered ".N.old" name
  // is taken; `renamedTo` says which.
  Retired RetireIfUnchanged(const std::string& path, Retirement how, std::string_view lineBefore,
                            std::string_view lineAfter, std::string& renamedTo, std::string& why);
  // Keeps an original whose recording no day file holds whole: renames it to ".old" (so that no
  // run takes it again), after `line` + the new name, never deletes it. One that changed since it
  // was read is left as it is; one whose ".old" name is taken keeps its name, with a warning.
  void KeepOriginal(const std::string& path, std::string_view line);
  // Leaves out of the merge, and renames to ".old" with a notice, the files of `toMerge` that
  // hold no recording at all (0 bytes, or media of no length): they fail every merge.
  void LeaveOutEmpty(const std::vector<std::string>& shown, const std::vector<std::string>& files,
                     std::vector<size_t>& toMerge);
  // Holds back the repair reference, otherwise retires the source; a failure is printed.
  void DisposeOfSource(const std::string& path);
  // True when the segment at `path` was probed and found cut short.
  bool IsCutShort(const std::string& path);
  // Deletes the ".old" files the search found (oldCopies_) that --prune-old lets go, each after
  // a line; in a dry run, says which it would delete. (join/prune.cpp)
  void PruneOldCopies();
  // True when an earlier day found the disk of `target`'s folder full. (join/output_space.cpp)
  bool OnFullDisk(const std::string& target) const;
  // Notes that the disk of `target`'s folder is full, with an error line the first time.
  void NoteFullDisk(const std::string& target);
  // True when the disk of `target`'s folder has room for merging `parts` of `toMerge` (see
  // SpaceNeeded); otherwise, after an error line with the figures, counts the day as not tried
  // and notes the disk as full.
  bool HasRoomFor(const SegmentGroup& group, const std::string& target, const std::vector<std::string>& files,
                  const std::vector<size_t>& toMerge, const std::vector<DayPart>& parts);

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
  // The records of those of `dayFiles` that carry one, with the file each came from.
  std::vector<std::pair<std::string, DayRecord>> RecordsOf(const std::vector<std::string>& dayFiles);
  // Stops the day when recordings that run at the same time come from different cameras or
  // channels, of this run's `toMerge` or held by the day's files (`records`): in one file they
  // would be interleaved. True, after an error line naming two of them and the placeholder
  // that parts them, when they do.
  bool ClashesOnTimeline(const SegmentGroup& group, const std::vector<std::string>& files,
                         const std::vector<size_t>& toMerge,
                         const std::vector<std::pair<std::string, DayRecord>>& records);
  // Takes out of `toMerge`, after a notice each, every further copy of a recording (the same
  // name, size and digest: a backup of a camera folder), and returns them: merged once.
  std::vector<size_t> LeaveOutTwins(const std::vector<std::string>& shown, const std::vector<std::string>& files,
                                    std::vector<size_t>& toMerge);
  // One notice for each of `toMerge` that starts before the end of what `records` hold.
  void NoteLateArrivals(const SegmentGroup& group, const std::vector<size_t>& toMerge,
                        const std::vector<std::pair<std::string, DayRecord>>& records);
  // Reads the record of `dayFile`, just put in place, and names its gaps longer than
  // GapLongerThan in one line (none when there are none); counts them for the summary.
  void NoteGaps(const std::string& dayFile);
  // Notes, for the rest of the day, which of `files` `merged` put into `dayFile`, and how much.
  void NoteMerged(const std::vector<std::string>& files, const CombineResult& merged, const std::string& dayFile);

  struct CameraFolder {
    std::string name;  // what {camera} becomes
  };
  std::vector<CameraFolder> cameras_;
  std::map<std::string, std::uint32_t> cameraIndex_;  // by name
  std::vector<std::string> channels_;

  Console& console_;
  FileSystemClock clock_;
  // When the run's planning began: the run's time is counted from there.
  std::optional<std::chrono::steady_clock::time_point> planStarted_;
  // What each segment and day file of the run holds, probed once.
  MediaCatalog catalog_;
  // The recordings merged by this run of the day (group key) `mergedKey_`, by name, size and
  // digest: where each went, and how much of it. Copies of one recording share a day.
  std::map<std::tuple<std::string, std::int64_t, std::string>, std::pair<std::string, Held>> mergedThisRun_;
  std::int32_t mergedKey_ = -1;
  // The sources of the part being put in place, opened to be retired (see PutInPlace).
  std::map<std::string, RetiringFile> openSources_;
  // The day files a dry run has shown as made: the next day of the same file appends to it.
  std::set<std::string> shownTargets_;
  // The file systems (devices) found too full for a day: no later day is merged onto them.
  std::set<std::uint64_t> fullDisks_;
  // The ".old" files the search found, for --prune-old.
  std::vector<FoundOldCopy> oldCopies_;
  DryRunTotals dryRunTotals_;
  // On a terminal, the line before each day's first header; the day being merged, in the plan.
  std::optional<RunProgress> progress_;
  std::size_t dayIndex_ = 0;
  RunReport report_;
};

}  // namespace sequelle
