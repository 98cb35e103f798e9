// MP4 and MOV (ISO base media) files read from their boxes alone, without libavformat: the
// streams, duration, frame counts and tags of an ordinary camera segment, with the values
// libavformat 5.1 gives for the same file (codec short names, private data, the channel layout's
// text, the duration as its mov demuxer computes it). A file with anything this reader does not
// fully understand is declined, and the caller asks libavformat: other codecs, fragments,
// chapters, timecode tracks, QuickTime sound descriptions of version 2, a missing moov, damage.
#pragma once

#include "helpers/result.h"
#include "media/media_file.h"
#include "media/media_probe.h"

namespace sequelle {

// True when `head` (a file's first bytes) starts like an MP4 or MOV file: a first box of a type
// such a file starts with, with a sane size.
bool LooksLikeIsoMedia(std::string_view head);

// What ProbeMedia gives for `file`, or an error saying why the file is left to libavformat.
Result<MediaInfo> ReadIsoMediaHeader(MediaFile& file);

}  // namespace sequelle
