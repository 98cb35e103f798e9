// libavutil's names for channel layouts, for the readers that do without it.
#pragma once

#include <cstdint>
#include <string>

namespace sequelle {

// av_channel_layout_describe's name for a layout given by its channel mask, for mono (front
// centre) and stereo (front left and right); "" for any other.
inline std::string ChannelLayoutName(std::uint64_t mask) {
  if (mask == 0x4) return "mono";
  if (mask == 0x3) return "stereo";
  return "";
}

// The name of av_channel_layout_default's layout for a bare channel count (the first of its
// table with that many channels); "" above 8 channels.
inline std::string DefaultChannelLayoutName(int channels) {
  static const char* const kNames[] = {"mono", "stereo", "2.1", "4.0", "5.0", "5.1", "6.1", "7.1"};
  return channels >= 1 && channels <= 8 ? kNames[channels - 1] : "";
}

}  // namespace sequelle
