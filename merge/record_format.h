// The text of a day file's record tag: one line with an entry for each recording, in the
// current version or any version written before. What the entries mean is in day_record.h; how
// the tag reaches ffmpeg and comes back, in record_transport.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/day_record.h"

namespace sequelle {

// The tag's value for `segments`, in version 4: "4/", then one entry per segment, joined by
// '/': offset in µs, size, digest, the file it was read from (device:inode:modified ns), how
// much of it the file holds ('w' whole, 'p' in part, 'n' not at all), its start on the wall
// clock (yyyyMMddHHmmss), its camera and its channel (each empty when not known), and the name;
// fields parted by a blank. The camera, the channel and the name are written with every byte
// below 0x21, 0x7F, '%', '/', '=', ';', '#', '\' and every byte that is not valid UTF-8 as %XX,
// so that nothing in the value needs ffmetadata's escaping and no field or entry separator is
// in one. Durations are not written: each runs to the next entry's offset.
std::string EncodeRecordTag(const std::vector<RecordedSegment>& segments);

struct DecodedRecordTag {
  std::vector<RecordedSegment> segments;  // with offsets; durations and (before 4) starts unset
  int version = 0;                        // 1 to 4
};
// The entries of a tag's value written in any version: "4/"; "3/", without starts, cameras
// and channels; "2/", whose entries hold their recordings whole; "1/", without identities
// either. Nothing when the value is none of them, when an entry does not parse, or when the
// offsets decrease.
std::optional<DecodedRecordTag> DecodeRecordTag(std::string_view value);

}  // namespace sequelle
