// The concat list and the ffmpeg command line of one merge.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "helpers/result.h"

namespace sequelle {

// One "file '...'" line per path, in order, with the system's line ends, a single quote written
// as '\''; after a file whose `outpoints` entry is set, an "outpoint <µs>us" line, so that the
// concat demuxer stops reading it there and goes on with the next file (it also puts the next
// one there). A path with a line break cannot be written: an error naming the path.
Result<std::string> BuildConcatList(const std::vector<std::string>& files,
                                    const std::vector<std::optional<Ticks>>& outpoints = {});

enum class AudioHandling { kCopy, kTranscodeToAac };

// The whole argument vector, the program name first: the concat list as input, every video,
// audio and subtitle stream of it mapped, video copied and audio copied or re-encoded. With a `recordPath`, the ffmetadata file
// there gives the output its global tags and chapters (the record of what the file holds);
// `outputOptions` go before the output's format.
std::vector<std::string> BuildFfmpegArguments(const std::string& program, const std::string& listPath,
                                              const std::string& target, AudioHandling audio,
                                              const std::string& outputType, const std::string& recordPath = "",
                                              const std::vector<std::string>& outputOptions = {});

}  // namespace sequelle
