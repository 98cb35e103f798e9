// Shared by the tests of the header readers: what they read, held field by field against what
// libavformat reads from the same file.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "media/libav_probe.h"
#include "media/media_header.h"
#include "tests/support.h"

namespace sequelle::testing {

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Field by field, so that a failure names what differs.
inline void ExpectSame(const MediaInfo& libav, const MediaInfo& read) {
  ASSERT_EQ(libav.streams.size(), read.streams.size());
  for (size_t i = 0; i < libav.streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const StreamFormat& want = libav.streams[i];
    const StreamFormat& got = read.streams[i];
    EXPECT_EQ(want.kind, got.kind);
    EXPECT_EQ(want.codec, got.codec);
    EXPECT_EQ(want.profile, got.profile);
    EXPECT_EQ(want.width, got.width);
    EXPECT_EQ(want.height, got.height);
    EXPECT_EQ(want.pixelFormat, got.pixelFormat);
    EXPECT_EQ(want.sampleRate, got.sampleRate);
    EXPECT_EQ(want.channels, got.channels);
    EXPECT_EQ(want.channelLayout, got.channelLayout);
    EXPECT_EQ(Hex(want.extradata), Hex(got.extradata));
  }
  EXPECT_EQ(libav.duration.count(), read.duration.count());
  EXPECT_EQ(libav.packetsHint, read.packetsHint);
  EXPECT_EQ(libav.tags, read.tags);
  EXPECT_EQ(libav.chapters, read.chapters);
}

// Whether the header readers read `path`; where they do, what they read must be what
// libavformat reads.
inline bool ReadsAsLibav(const std::string& path) {
  const Result<MediaInfo> read = ReadMediaHeader(path);
  if (!read) return false;
  const Result<MediaInfo> libav = ProbeWithLibav(path);
  EXPECT_TRUE(libav.ok()) << path << " was read without libavformat, which fails: " << libav.error().text;
  if (libav) ExpectSame(libav.value(), read.value());
  return true;
}

// ProbeMedia answers as libavformat does, the errors included.
inline void ExpectProbeAsLibav(const std::string& path) {
  const Result<MediaInfo> probed = ProbeMedia(path);
  const Result<MediaInfo> libav = ProbeWithLibav(path);
  ASSERT_EQ(libav.ok(), probed.ok()) << (libav ? probed.error().text : libav.error().text);
  if (libav) {
    ExpectSame(libav.value(), probed.value());
  } else {
    EXPECT_EQ(libav.error().text, probed.error().text);
  }
}

// The kinds of segment the fixture script makes, as it lists them.
inline std::vector<std::string> FixtureKinds() {
  const RunResult run = RunProgram({std::string(SEQUELLE_SOURCE_DIR) + "/tests/fixtures/make-segments", "kinds"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  std::vector<std::string> kinds;
  std::istringstream lines(run.output);
  for (std::string kind; std::getline(lines, kind);) {
    if (!kind.empty()) kinds.push_back(kind);
  }
  return kinds;
}

// The segments cameras write, in the kinds the fixtures make: these, and their merges, must be
// read without libavformat, or every run would load it again.
inline const std::vector<std::string> kOrdinaryKinds = {"h264-aac",  "h265-aac",     "h264-noaudio",
                                                        "h264-alaw", "h264-aac-320", "h264-aac-48k"};

}  // namespace sequelle::testing
