// How a day file's record travels: written for ffmpeg to put into the merged file (as options
// and concat-list chapters, or as an ffmetadata file that ffmpeg reads as a second input:
// -f ffmetadata -i META -map_metadata 1 -map_chapters 1, and -movflags use_metadata_tags for
// MP4), and read back from what ProbeMedia gives of the finished file: one chapter per
// recording, titled with its local start ("2024-07-18 08:10:00"), and the record tag
// (record_format.h), in pieces where it is long.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "media/media_probe.h"
#include "merge/day_record.h"

namespace sequelle {

// The ffmetadata text for a merge whose media ends at `mediaEnd` (first merge: the sum of the
// segments' durations; append: the old file's duration plus the new part's end):
//   ;FFMETADATA1
//   creation_time=2024-07-18T00:00:00Z
//   SEQUELLE_RECORD=4/0 35839 8f88…b7 2049:131:1721289600000000000 w 20240718080000 cam1 01 01_2024….mp4/…
//   [CHAPTER] TIMEBASE=1/1000000, START=<µs>, END=<µs>, title=2024-07-18 08:00:00 (one a line)
// creation_time is `creation`, else the first segment's start, as the UTC instant that local
// wall-clock time was in the zone of this process (TZ), written with "Z"; left out when the
// record has neither. A wall-clock time the zone has twice (the hour that repeats when summer
// time ends) is taken as the earlier instant; one it skips (the hour lost when summer time
// begins) is read with the offset from before the change (02:30 in Berlin on 2024-03-31 is
// 01:30Z). The record tag
// is one line (record_format.h).
// Chapters start at strictly increasing offsets below `mediaEnd`; each ends where the next
// starts, the last at `mediaEnd`. Segments that share an offset get one chapter, titled by the
// last of them (the others are empty); a segment at or past `mediaEnd`, or one the file does not
// hold, gets none. Its entry in the record stays.
std::string BuildFfmetadata(const DayRecord& record, Ticks mediaEnd);

// How a merge hands the record to ffmpeg. Usually in the concat list (one "chapter ID STARTus
// ENDus" line per chapter) and on the command line (-metadata: the creation time, the record
// tag in pieces of kRecordTagPiece bytes, "SEQUELLE_RECORD", "SEQUELLE_RECORD_2"..., each below
// the size of one argument; a title per chapter), which keeps ffmpeg to its one input. A record
// whose options would take more than `commandLineLimit` bytes of the command line (a month of
// short segments) goes as BuildFfmetadata's text instead, for ffmpeg to read as a second input,
// which costs ffmpeg a reader thread and a few microseconds per packet.
struct RecordForFfmpeg {
  std::string concatDirectives;            // lines for the end of the concat list
  std::vector<std::string> outputOptions;  // output options, before "-f FORMAT TARGET"
  std::string ffmetadata;                  // when not empty: the whole record, instead of both
};
inline constexpr std::size_t kRecordTagPiece = 120'000;
inline constexpr std::size_t kRecordCommandLineLimit = 1 << 20;
RecordForFfmpeg BuildRecordForFfmpeg(const DayRecord& record, Ticks mediaEnd,
                                     std::size_t commandLineLimit = kRecordCommandLineLimit);

// The record of a file written with BuildRecordForFfmpeg's or BuildFfmetadata's record (the tag's
// pieces joined again; versions "3/", without starts, cameras and channels, "2/", whose entries
// hold their recordings whole, and "1/", whose entries have no identity either, are read too);
// nothing when the file has no
// record (made by hand, or by an earlier version) or when the record does not parse. The tag
// gives names, sizes, digests and offsets, and from version 4 on the starts; before, each start
// comes from the title of the chapter at
// the segment's offset (MP4 keeps chapter times to the millisecond only, so a chapter within
// 0.5 ms counts, or one up to 0.5 s later: chapters from the concat list move with the media). Segments sharing an
// offset all get that chapter's start (the empty ones' own starts are not kept); a segment without a readable chapter
// gets the start of the one before it, the first one the creation time. Durations run to the next segment's offset, the
// last one to the end of its chapter, else to the end of the media. `creation` is the file's
// creation_time as local wall-clock time; nothing when it has none or it does not parse.
std::optional<DayRecord> ReadDayRecord(const MediaInfo& info);

}  // namespace sequelle
