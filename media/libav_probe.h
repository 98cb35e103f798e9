// Probing with libavformat: every container it knows, with the packets read where the header
// leaves a stream's parameters open. media_probe.h says what the fields hold.
#pragma once

#include <string>

#include "helpers/result.h"
#include "media/media_probe.h"

namespace sequelle {

// What ProbeMedia gives for `path`, read by libavformat alone (loading it first, about 70-100 ms
// once per process). Fails with "path：reason" (libav's error text) when the file cannot be
// opened or read as media, and when the libraries cannot be loaded.
Result<MediaInfo> ProbeWithLibav(const std::string& path);

}  // namespace sequelle
