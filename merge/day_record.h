// The record a day file carries of the recordings merged into it, so that a rerun never merges
// one twice: for each recording its name, size, digest, place in the file, start, camera and
// channel, and how much of it the file holds; and the matching of a source against it. Its
// text is in record_format.h, how it reaches the file and comes back in record_transport.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "platform/fs.h"

namespace sequelle {

// The global tag that holds the record. Matroska upper-cases tag keys, so it is upper case
// already; MP4 keeps the case.
inline constexpr char kDayRecordTag[] = "SEQUELLE_RECORD";

// How much of a recording a day file holds. A source is retired as merged only when a file holds
// it whole; one held in part (cut short, repaired, or not checkable) or not at all (left out by
// a merge) is kept, never deleted.
enum class Held { kWhole, kInPart, kNot };

struct RecordedSegment {
  std::string name;       // the file name, without its folder; any bytes but '/' and NUL
  std::int64_t size = 0;  // in bytes
  std::string digest;     // SegmentDigest of the file: 64 lower-case hex digits
  LocalDateTime start;    // the local wall-clock time the recording began
  Ticks offset{0};        // where it starts inside the day file; kept in whole microseconds
  Ticks duration{0};      // how long it plays there
  // The file it was read from, and when its contents were last written (ns since 1970): a hard
  // link under another name is the same file, with the same time. (A new file may get the
  // number of one deleted before, not its time.) Zero when not known (a record written before
  // identities were kept).
  FileIdentity identity;
  std::int64_t modifiedNanoseconds = 0;
  Held held = Held::kWhole;
  // The camera and the channel it came from ("" when not known, or for a record written before
  // they were kept): a day file is one camera's timeline.
  std::string camera;
  std::string channel;
  bool operator==(const RecordedSegment&) const = default;
};

struct DayRecord {
  std::vector<RecordedSegment> segments;  // in the order they play: offsets never decrease
  // The local wall-clock time the day file is said to be created at; nothing stands for the
  // first segment's start.
  std::optional<LocalDateTime> creation;
  bool operator==(const DayRecord&) const = default;
};

// True when the record lists a segment with this size and digest and either this name or this
// identity and modification time. Linear in the record:
// about 35 µs for a month's 44,640 entries, so checking a whole month against it wants a set.
bool HoldsSegment(const DayRecord& record, const std::string& name, std::int64_t size, const std::string& digest,
                  FileIdentity identity = {}, std::int64_t modifiedNanoseconds = 0);

// The record of `old` with `added` appended behind it: old segments unchanged, added ones moved
// by `oldDuration` (the old file's duration as ProbeMedia reads it, which is where the concat
// demuxer puts the new part). The creation time stays the old one; the added one's counts only
// when `old` has neither segments nor a creation time.
DayRecord Appended(const DayRecord& old, Ticks oldDuration, const DayRecord& added);

}  // namespace sequelle
