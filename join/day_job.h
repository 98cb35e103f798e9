// One job of a run's plan (see day_jobs.h): its groups merged one after the other, and their
// sources disposed of. What a job reads, says and counts is its own (its console, its catalog of
// what the sources hold, its report, its sources opened to be retired), so that jobs can run
// side by side (-j); the run's settings and what its plan found (cameras, channels) are the
// worker's. Every operation waits for the children it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "join/day_parts.h"
#include "join/join_worker.h"
#include "join/segment_group.h"
#include "merge/record_transport.h"
#include "merge/recovery.h"
#include "merge/verify.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace sequelle {

class DayJob {
 public:
  // A job of `run`'s plan that says its lines on `console`, reads its sources into `catalog`,
  // counts into `report`, and switches `transcodeAudio` on when a container refuses the audio.
  DayJob(JoinWorker& run, Console& console, MediaCatalog& catalog, RunReport& report, bool& transcodeAudio)
      : run_(run), console_(console), catalog_(catalog), report_(report), transcodeAudio_(transcodeAudio) {}
  DayJob(const DayJob&) = delete;
  DayJob& operator=(const DayJob&) = delete;

  // Merges one group of the plan into its day file (or its parts) and disposes of its sources;
  // in a dry run, says what it would do.
  void MergeGroup(const SegmentGroup& group);
  // See JoinWorker::CombineAsync: the same, on this job's console and catalog.
  CombineResult CombineAsync(const std::vector<std::string>& files, const std::string& target, bool allowAudioTranscode,
                             std::function<RecordForFfmpeg(const std::vector<std::string>& files)> recordOf = {},
                             std::optional<RecoveryRules> rules = std::nullopt);
  // See JoinWorker::CleanUpPendingFile.
  void CleanUpPendingFile(bool force);

 private:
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
  // True when an earlier day found the disk of `target`'s folder full. (join/output_space.cpp)
  bool OnFullDisk(const std::string& target) const;
  // Notes that the disk of `target`'s folder is full, with an error line the first time.
  void NoteFullDisk(const std::string& target);
  // True when the disk of `target`'s folder has room for merging `parts` of `toMerge` (see
  // SpaceNeeded); otherwise, after an error line with the figures, counts the day as not tried
  // and notes the disk as full.
  bool HasRoomFor(const SegmentGroup& group, const std::string& target, const std::vector<std::string>& files,
                  const std::vector<size_t>& toMerge, const std::vector<DayPart>& parts);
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
  // The recordings merged by this run of the day (group key) `mergedKey_`, by name, size and
  // digest: where each went, and how much of it. Copies of one recording share a day.
  std::map<std::tuple<std::string, std::int64_t, std::string>, std::pair<std::string, Held>> mergedThisRun_;
  std::int32_t mergedKey_ = -1;
  // The sources of the part being put in place, opened to be retired (see PutInPlace).
  std::map<std::string, RetiringFile> openSources_;

  JoinWorker& run_;
  Console& console_;
  MediaCatalog& catalog_;
  RunReport& report_;
  bool& transcodeAudio_;
};

}  // namespace sequelle
