// The end-of-file check of a day file on disk, before anything relies on what it holds.
#pragma once

#include <string>

#include "helpers/result.h"
#include "media/media_probe.h"

namespace sequelle {

// Why a day file on disk may take nothing more, and vouches for nothing it lists: it cannot be
// read, its data ends before its container says, or before the recordings its record lists
// end. Empty when it is sound.
std::string WhyDamaged(const Result<MediaInfo>& probed);

}  // namespace sequelle
