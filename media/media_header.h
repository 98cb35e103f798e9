// The files read without libavformat: MP4 and MOV segments (iso_media_header.h) and Matroska
// files (matroska_header.h), recognised by their first bytes.
#pragma once

#include <string>

#include "helpers/result.h"
#include "media/media_probe.h"

namespace sequelle {

// What ProbeMedia gives for `path`, read from the file's header by this project's own readers;
// an error (not shown to users) says why the file is left to libavformat: it cannot be opened,
// it is of another container, or it holds something these readers do not follow.
Result<MediaInfo> ReadMediaHeader(const std::string& path);

}  // namespace sequelle
