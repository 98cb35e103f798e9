// Values as libavformat and libavutil 5.1 compute and write them, for the header readers that
// do without them: rounding of time bases, time stamps as text, the names of channel layouts.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sequelle {

// av_rescale(value, multiplier, divisor): value * multiplier / divisor rounded to nearest, half
// away from zero, without overflow; for value >= 0 and positive factors only (nullopt otherwise,
// and where the result would not fit).
inline std::optional<std::int64_t> RescaleRounded(std::int64_t value, std::int64_t multiplier, std::int64_t divisor) {
  if (value < 0 || multiplier <= 0 || multiplier > INT_MAX || divisor <= 0 || divisor > INT_MAX) return std::nullopt;
  const std::int64_t half = divisor / 2;
  if (value <= INT_MAX) return (value * multiplier + half) / divisor;
  const std::int64_t whole = value / divisor;
  const std::int64_t part = (value % divisor * multiplier + half) / divisor;
  if (whole > (INT64_MAX - part) / multiplier) return std::nullopt;
  return whole * multiplier + part;
}

// avpriv_dict_set_timestamp's text for microseconds since 1970: "2024-07-18T08:00:00.000000Z";
// nullopt outside the years 1970 to 9999.
std::optional<std::string> TimestampText(std::int64_t microseconds);

// The text up to the first NUL, as libav keeps strings.
inline std::string_view CText(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// av_channel_layout_describe's name for a layout given by its channel mask, for mono (front
// centre) and stereo (front left and right); "" for any other.
inline std::string ChannelLayoutName(std::uint64_t mask) {
  if (mask == 0x4) return "mono";
  if (mask == 0x3) return "stereo";
  return "";
}

// The name of av_channel_layout_default's layout for a bare channel count (the first of its
// table with that many channels); "" above 8 channels.
inline std::string DefaultChannelLayoutName(std::uint64_t channels) {
  static const char* const kNames[] = {"mono", "stereo", "2.1", "4.0", "5.0", "5.1", "6.1", "7.1"};
  return channels >= 1 && channels <= 8 ? kNames[channels - 1] : "";
}

}  // namespace sequelle
