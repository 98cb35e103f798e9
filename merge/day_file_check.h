// Whether a day file on disk is sound enough to take more recordings, and to be trusted for what
// its record lists. One rule for the merge, which appends only to a sound day file, and for
// --show, which tells the user the same.
#pragma once

#include <string>

#include "helpers/result.h"
#include "media/media_probe.h"

namespace sequelle {

// Why the day file that `probed` read may take nothing more: it cannot be read, its data ends
// before its container says, or before the recordings its record lists end. Empty when it is
// sound.
std::string WhyDayFileDamaged(const Result<MediaInfo>& probed);

}  // namespace sequelle
