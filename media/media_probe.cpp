#include "media/media_probe.h"

#include <string>
#include <utility>

#include "media/libav_loader.h"
#include "media/libav_probe.h"
#include "media/media_header.h"

namespace sequelle {

void PreloadMediaLibraries() { StartLoadingLibavFormat(); }

Result<MediaInfo> ProbeMedia(const std::string& path) {
  // Ordinary MP4 and MOV segments and Matroska day files are read from their headers in
  // microseconds; libavformat, which takes 70-100 ms to load, reads every other file (and gives
  // the errors).
  if (Result<MediaInfo> read = ReadMediaHeader(path)) return read;
  return ProbeWithLibav(path);
}

bool SameFormat(const MediaInfo& a, const MediaInfo& b) { return a.streams == b.streams; }

std::string FormatSummary(const StreamFormat& stream) {
  std::string text = stream.codec;
  if (!stream.profile.empty()) text += " (" + stream.profile + ")";
  switch (stream.kind) {
    case StreamKind::kVideo:
      text += " " + std::to_string(stream.width) + "x" + std::to_string(stream.height);
      if (!stream.pixelFormat.empty()) text += " " + stream.pixelFormat;
      break;
    case StreamKind::kAudio:
      text += " " + std::to_string(stream.sampleRate) + " Hz";
      if (!stream.channelLayout.empty()) {
        text += " " + stream.channelLayout;
      } else {
        text += " " + std::to_string(stream.channels) + " ch";
      }
      break;
    case StreamKind::kSubtitle:
      text += " subtitles";
      break;
    case StreamKind::kData:
      text += " data";
      break;
    case StreamKind::kOther:
      break;
  }
  return text;
}

std::string FormatSummary(const MediaInfo& info) {
  if (info.streams.empty()) return "无流";
  std::string text;
  for (const StreamFormat& stream : info.streams) {
    if (!text.empty()) text += " + ";
    text += FormatSummary(stream);
  }
  return text;
}

}  // namespace sequelle
