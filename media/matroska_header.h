// Matroska files read from their header elements alone, without libavformat: the streams,
// duration, tags and chapters of a day file as ffmpeg writes it, with the values libavformat 5.1
// gives for the same file (codec short names, private data, the channel layout's text, the
// duration as its matroska demuxer computes it, tags as it names them). A file with anything
// this reader does not fully understand is declined, and the caller asks libavformat: other
// codecs, encodings, attachments, tags of chapters, an unfinished file, damage.
#pragma once

#include <string_view>

#include "helpers/result.h"
#include "media/media_file.h"
#include "media/media_probe.h"

namespace sequelle {

// True when `head` (a file's first bytes) starts with an EBML header.
bool LooksLikeMatroska(std::string_view head);

// What ProbeMedia gives for `file`, or an error saying why the file is left to libavformat.
Result<MediaInfo> ReadMatroskaHeader(MediaFile& file);

}  // namespace sequelle
