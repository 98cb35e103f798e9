// Which renamed sources (".old" files) may go (--prune-old): only those whose recording a sound
// day file holds whole, by its record, under the same name, with the same size and digest. A
// recording held in part, not held, held by a damaged file, or matched by its name alone stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/date_time.h"
#include "merge/day_record.h"

namespace sequelle {

// The name a ".old" file had as a source: "a.mp4" for "a.mp4.old", and for "a.mp4.2.old", the
// numbered form taken where a folder folds letter case (see JoinWorker::RetireIfUnchanged).
// Nothing for a name of another form (a ".old" that was never a recording of this tool's).
std::optional<std::string> SourceNameOfOldCopy(std::string_view name);

// A ".old" file the run's search found, as the plan dates a segment: its day and camera decide
// which day file may hold it.
struct FoundOldCopy {
  std::string path;
  std::optional<LocalDateTime> start;  // nothing when its name tells no time
  std::string camera;                  // what {camera} becomes for it
  std::string channel;                 // what {channel} becomes for it
};

// A ".old" file as it was read for the decision.
struct OldCopy {
  std::string sourceName;  // SourceNameOfOldCopy of its name
  std::int64_t size = 0;
  std::string digest;  // SegmentDigest
  std::int64_t modifiedNanoseconds = 0;
};

// One file of the copy's day (a part of it), with its record, when it has one, and whether it
// passed the check of its end (WhyDayFileDamaged).
struct DayFileOnDisk {
  std::string path;
  std::optional<DayRecord> record;
  bool sound = false;
};

enum class PruneVerdict {
  kDelete,         // a sound day file holds it whole
  kTooYoung,       // modified at or after the cut-off
  kNoDayFile,      // its day has no day file
  kNotInRecord,    // no record lists its name
  kOtherContent,   // a record lists its name, with another size or digest
  kNotHeld,        // listed as left out of the merge
  kHeldInPart,     // listed as held in part (cut short, repaired, not checkable)
  kInDamagedFile,  // held whole only by a day file that fails its check
};
struct PruneDecision {
  PruneVerdict verdict = PruneVerdict::kNotInRecord;
  std::string dayFile;  // for kDelete: the file that holds it
};

// Decides for `copy`, last modified at `copy.modifiedNanoseconds`, against the files of its day:
// kDelete only when it was modified before `cutOffNanoseconds` (since 1970) and a sound file's
// record lists an entry of the same name, size and digest held whole. Otherwise the strongest
// claim any file makes for it, in the order of PruneVerdict from the bottom.
PruneDecision JudgeOldCopy(const OldCopy& copy, const std::vector<DayFileOnDisk>& dayFiles,
                           std::int64_t cutOffNanoseconds);

// The words for why a ".old" file stays (for any verdict but kDelete).
std::string_view WhyKept(PruneVerdict verdict);

}  // namespace sequelle
