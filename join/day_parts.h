// A day's segments split into parts of one stream format each: a stream-copy merge of two
// formats (another codec, another resolution, audio that comes or goes) gives a broken file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_probe.h"

namespace sequelle {

struct DayPart {
  int number = 1;               // 1: the day file itself; n: "<name> (n).<type>"
  std::vector<size_t> members;  // positions in the day's list, in merge order
};

// Splits a day's segments (in merge order) into parts, in the order of each format's first
// segment. `formats[i]` is what segment i holds, or nullptr when it could not be probed: it then
// goes with the segment before it (or, for the first ones, after it), and ffmpeg's report
// decides. `existing[n - 1]` is part n of the day already on disk, or nullptr when nothing may
// be appended to it (it cannot be read, or it is damaged). A format that fits a part on disk
// (FitsPart, for `outputType`) goes into it; every other format starts the next free number.
std::vector<DayPart> SplitIntoParts(const std::vector<const MediaInfo*>& formats,
                                    const std::vector<const MediaInfo*>& existing,
                                    std::string_view outputType = "mkv");

// True when segments of format `segment`, merged into a file of `outputType` ("mkv", "mp4"),
// carry the streams of `part`: the same ones with equal parameters, except audio the container
// cannot hold (A-law or µ-law into MP4), which a merge re-encodes to AAC of the same rate and
// channels.
bool FitsPart(const MediaInfo& part, const MediaInfo& segment, std::string_view outputType);

// The file of part `number` of the day whose file is `target`: `target` itself for part 1, the
// number in brackets before the extension for the others (".../18 (2).mkv").
std::string PartTargetPath(const std::string& target, int number);

// True when `path` is the day file `target`, one of its parts, or the ".tmp" or ".tmp.swp" of one.
bool IsDayFileOf(const std::string& path, const std::string& target);

}  // namespace sequelle
