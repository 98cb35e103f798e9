// What a media file holds, read in-process with libavformat: the format of each stream, the
// duration, the global tags and the chapters. Used to keep segments of different formats out of
// one stream-copy merge, to check a merged file, and to read back the record a day file carries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"
#include "helpers/result.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace sequelle {

enum class StreamKind { kVideo, kAudio, kSubtitle, kData, kOther };

// One stream's coding parameters, as far as the container tells them. Fields that do not apply
// to the kind are 0 or "".
struct StreamFormat {
  StreamKind kind = StreamKind::kOther;
  std::string codec;        // libavcodec's short name: "h264", "hevc", "aac", "pcm_alaw"; "none"
  std::string profile;      // "High", "LC"; "" when unknown (MP4, MOV and Matroska do not tell it)
  int width = 0;            // video
  int height = 0;           // video
  std::string pixelFormat;  // "yuv420p"; "" when unknown (MP4, MOV and Matroska do not tell it)
  int sampleRate = 0;       // audio, in Hz
  int channels = 0;         // audio
  // Audio: "mono", "stereo", "5.1"...; a bare channel count is described as the usual layout for
  // that count, so an MP4 and its Matroska copy agree.
  std::string channelLayout;
  std::string extradata;  // codec private data (avcC, hvcC, AudioSpecificConfig), raw bytes
  bool operator==(const StreamFormat&) const = default;
};

// A chapter as the container gives it back. Matroska keeps start and end to the nanosecond;
// MP4 keeps milliseconds and only starts (each end is the next start).
struct Chapter {
  Ticks start{0};
  Ticks end{0};
  std::string title;  // "" when the chapter has none
  bool operator==(const Chapter&) const = default;
};

struct MediaInfo {
  std::vector<StreamFormat> streams;  // in the file's order
  // The container's duration, else the longest stream's; zero when the file tells neither (a
  // Matroska file whose writer never finished).
  Ticks duration{0};
  // Frames (for PCM in MOV: samples) the container counts, summed over the streams that count
  // them; -1 when none does (Matroska).
  std::int64_t packetsHint = -1;
  // The container's global metadata, keys and values as stored: Matroska gives keys written in
  // lower case back in upper case ("SEQUELLE_RECORD", "ENCODER"); MP4 gives "creation_time" and
  // custom keys only for a file written with -movflags use_metadata_tags. Values are raw bytes.
  std::map<std::string, std::string> tags;
  std::vector<Chapter> chapters;  // in the file's order (by start, as the writer made them)
  // Where each stream's data really ends (one for one with `streams`), counted like `duration`;
  // zero for a stream whose end was not met.
  std::vector<Ticks> streamEnds;
  // Where the recording really ends: the latest end of a video or audio stream; `duration` for
  // a file that has neither.
  Ticks dataEnd{0};
  // Why the file's data ends before its container says it does (bytes lost at its end); empty
  // when the file is whole.
  std::string cutShort;
  // Where a reader must stop to meet none of the lost samples (see DataEnd); nothing when none is
  // lost or the format does not tell.
  std::optional<Ticks> readableUntil;
  // An MP4 written in fragments, the way a recorder that may stop at any moment writes it.
  bool fragmented = false;
};

// Starts loading libavformat and its libraries on a background thread and returns at once, so
// that the load (about 25 ms) overlaps other start-up work; ProbeMedia waits for it. Optional.
void PreloadMediaLibraries();
// Waits for a preload that may still be under way. A program that ends before its first probe
// calls it before it returns: a load that ran on into the program's exit would meet the objects
// that the exit destroys (seen as a crash at the end of a run without ffmpeg).
void FinishPreloadingMediaLibraries();
// Waits for the libraries to load and says whether they did; the loader's reason when they
// cannot be loaded (not there, another major version): then no file can be probed.
Result<void> MediaLibrariesReady();

// Opens `path` and reads its streams, duration, global tags and chapters without decoding (MP4,
// MOV and Matroska tell everything in their headers, about 0.1 ms a file without chapters), and
// where its data really ends: for MP4 and MOV from the index, for other formats by reading the
// packets of its last seconds.
// Where the header leaves a video or audio stream's codec, size or rate unknown (MPEG-TS), or
// has no streams list (FLV), reads on into the packets, decoding a few (milliseconds); profile
// and pixel format are then known too. Fails, with "path：reason" (libav's error text), when the
// file cannot be opened or read as media, and when the libraries cannot be loaded. A file with
// no streams is not an error.
Result<MediaInfo> ProbeMedia(const std::string& path);
// The same, reading `file` (the file at `path`, opened already) instead of opening it again.
Result<MediaInfo> ProbeMedia(const std::string& path, FileReader& file);

// True when both hold the same streams in the same order with equal parameters: what a
// stream-copy concatenation of the two needs. The durations do not matter.
bool SameFormat(const MediaInfo& a, const MediaInfo& b);

// A short text for messages: "h264 160x120 + aac 8000 Hz mono", the streams in order, joined by
// " + ". Formats that differ only in their private data give the same text.
std::string FormatSummary(const StreamFormat& stream);
std::string FormatSummary(const MediaInfo& info);

}  // namespace sequelle
