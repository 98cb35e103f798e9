// --show: what day files hold, by the record each carries, and where their footage is missing.
// Each file is read once, in-process with libavformat: nothing is changed on disk, no day is
// locked, and ffmpeg is not started.
#pragma once

#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "platform/console.h"

namespace sequelle {

// Writes one block for each of `paths`, in the order given: a header "=> 合并文件：PATH"; the
// recordings its record lists, in order of start (camera, channel, start and end on the wall
// clock, how much of each the file holds, the name); its gaps longer than `gapLongerThan`; and
// a line of totals (recorded time, gap time, the recordings, the file's duration and whether
// it passes the check a merge makes before it appends). A file without a record gets its
// chapters and its duration instead; one that is no media an "错误：" line. False when a file
// could not be read as media, or the libraries that read media could not be loaded.
bool ShowDayFiles(const std::vector<std::string>& paths, Ticks gapLongerThan, Console& console);

}  // namespace sequelle
