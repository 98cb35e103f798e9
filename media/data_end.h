// Where a media file's data really ends, as against where its container says it does. A file
// cut short (a share that dropped the end of a write, a crash of the storage) keeps a header
// that promises the whole recording: Matroska writes its duration at the front, an MP4 with its
// index at the front lists samples past the end. Only the data tells.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "media/libav_loader.h"

namespace sequelle {

struct DataEnd {
  // For each stream of the file, in order: where its last packet ends, from the file's time
  // zero (as the container's duration counts). Zero for a stream none of whose packets was met.
  std::vector<Ticks> streamEnds;
  // Why the data ends before the container says it does; empty when the file is whole.
  std::string cutShort;
  // Where reading must stop to meet no sample that lies past the end of the file: the earliest
  // time of such a sample (an MP4 whose index lists lost samples); nothing otherwise.
  std::optional<Ticks> readableUntil;
  // An MP4 written in fragments (moof boxes), as a recording that is still going on is.
  bool fragmented = false;
};

// Reads where the data of the opened `input` (opened from `url`) ends. MP4 and MOV: each
// sample the index lists must lie inside the file, and the top-level boxes must end where the
// file does; no packet is read. Matroska: the segment must be as long as its header says. Then,
// for every format but MP4 and MOV, the packets of the last seconds before `declared` are read
// (a seek and a few packets; the whole file when it has no duration or cannot seek) and the
// demuxer must not meet the end of the file inside them. Leaves `input` positioned anywhere.
DataEnd ReadDataEnd(const LibavLibrary& av, AVFormatContext& input, const std::string& url, Ticks declared);

}  // namespace sequelle
