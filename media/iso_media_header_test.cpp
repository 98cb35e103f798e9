// The MP4 and MOV header reader, checked against libavformat itself: every kind of fixture
// segment, files ffmpeg writes with other codecs and flags, AAC configurations, and damaged
// files. Wherever the reader reads a file at all, a field that differs from libavformat's is a
// failure; a file it declines is read by libavformat, which ProbeMedia then answers with.
#include "media/iso_media_header.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/header_parity_test_support.h"
#include "media/libav_loader.h"

namespace sequelle {
namespace {

using testing::ExpectProbeAsLibav;
using testing::FixtureKinds;
using testing::kOrdinaryKinds;
using testing::MakeSegments;
using testing::ReadsAsLibav;
using testing::RunProgram;
using testing::RunResult;
using testing::TempFolder;

Result<MediaInfo> ReadNatively(const std::string& path) {
  Result<MediaFile> file = MediaFile::Open(path, kMediaHeadLength);
  if (!file) return file.error();
  if (!LooksLikeIsoMedia(file.value().head())) return MakeError("not an MP4 or MOV file");
  return ReadIsoMediaHeader(file.value());
}

class IsoMediaHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the media";
  }
  std::string Segment(const std::string& kind, const std::string& name, double seconds = 2) {
    return MakeSegments(folder_.path(), kind, {name}, seconds)[0];
  }
  // Rewrites `source` with ffmpeg into `name`; `args` go between input and output.
  std::string Ffmpeg(const std::string& source, const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(folder_ / name);
    const RunResult run = RunProgram(argv);
    EXPECT_EQ(0, run.exitCode) << run.output;
    return folder_ / name;
  }

  TempFolder folder_;
};

TEST_F(IsoMediaHeader, ReadsEveryFixtureKindAsLibavformatDoes) {
  const std::vector<std::string> kinds = FixtureKinds();
  for (const std::string& kind : kOrdinaryKinds) EXPECT_EQ(1, std::count(kinds.begin(), kinds.end(), kind)) << kind;
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string path = Segment(kind, kind + ".mp4", 3.4);
    const bool read = ReadsAsLibav(path);
    if (std::count(kOrdinaryKinds.begin(), kOrdinaryKinds.end(), kind) != 0) {
      EXPECT_TRUE(read) << ReadNatively(path).error().text;
    }
    ExpectProbeAsLibav(path);
  }
}

TEST_F(IsoMediaHeader, ReadsWhatFfmpegWritesWithOtherCodecsAndFlagsAsLibavformatDoes) {
  const std::string meta = folder_ / "chapters.meta";
  testing::WriteFile(meta, ";FFMETADATA1\ntitle=Day\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=one\n");
  const std::vector<std::string> copyVideo = {"-c:v", "copy"};
  const struct {
    std::string name;
    std::string kind;  // of the source segment
    std::vector<std::string> args;
    bool read;  // by this reader; false: left to libavformat
  } rows[] = {
      {"faststart.mp4", "h264-aac", {"-c", "copy", "-movflags", "+faststart"}, true},
      {"bitexact.mp4", "h264-aac", {"-c", "copy", "-bitexact"}, true},
      {"tagged.mp4",
       "h264-aac",
       {"-c", "copy", "-metadata", "creation_time=2024-07-18T08:00:00Z", "-metadata", "title=Cam one", "-metadata",
        "comment=a b"},
       true},
      {"tagged.mov",
       "h264-alaw",
       {"-c", "copy", "-metadata", "creation_time=2024-07-18T08:00:00Z", "-metadata", "title=Cam one", "-f", "mov"},
       true},
      {"language.mp4", "h264-aac", {"-c", "copy", "-metadata:s:a", "language=eng"}, true},
      {"cut.mp4", "h264-aac", {"-ss", "0.3", "-c", "copy"}, true},
      {"no-edit-list.mp4", "h264-aac", {"-c", "copy", "-use_editlist", "0"}, true},
      {"negative-cts.mp4", "h264-aac", {"-c", "copy", "-movflags", "+negative_cts_offsets"}, true},
      {"colr.mp4", "h264-aac", {"-c", "copy", "-movflags", "write_colr"}, true},
      {"b-frames.mp4", "h264-aac", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-c:a", "copy"}, true},
      {"hvc1.mp4", "h265-aac", {"-c", "copy", "-tag:v", "hvc1"}, true},
      {"stereo-44k.mp4", "h264-aac", {"-c:v", "copy", "-ac", "2", "-ar", "44100", "-c:a", "aac"}, true},
      {"six-channels.mp4", "h264-aac", {"-c:v", "copy", "-ac", "6", "-c:a", "aac"}, true},
      {"96k.mp4", "h264-aac", {"-c:v", "copy", "-ar", "96000", "-c:a", "aac"}, true},
      {"audio-only.mp4", "h264-aac", {"-map", "0:a", "-c", "copy"}, true},
      {"video-only.mov", "h264-alaw", {"-map", "0:v", "-c", "copy", "-f", "mov"}, true},
      {"s16le.mov", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_s16le", "-f", "mov"}, true},
      {"s16be-stereo.mov", "h264-aac", {"-c:v", "copy", "-ac", "2", "-c:a", "pcm_s16be", "-f", "mov"}, true},
      {"s8.mov", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_s8", "-f", "mov"}, true},
      {"mulaw.mov", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_mulaw", "-f", "mov"}, true},
      {"alaw-stereo.mov", "h264-aac", {"-c:v", "copy", "-ac", "2", "-c:a", "pcm_alaw", "-f", "mov"}, true},
      {"segment.3gp", "h264-aac", {"-c", "copy", "-f", "3gp"}, true},
      {"aac.mov", "h264-aac", {"-c", "copy", "-f", "mov"}, true},  // esds inside a wave box
      {"aac-stereo.mov", "h264-aac", {"-c:v", "copy", "-ac", "2", "-c:a", "aac", "-f", "mov"}, true},
      // Left to libavformat: other codecs and layouts, fragments, chapters, keys, timecodes.
      {"s24le.mov", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_s24le", "-f", "mov"}, false},
      {"u8.mov", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_u8", "-f", "mov"}, false},
      {"ac3.mp4", "h264-aac", {"-c:v", "copy", "-c:a", "ac3"}, false},
      {"fragmented.mp4", "h264-aac", {"-c", "copy", "-movflags", "frag_keyframe+empty_moov"}, false},
      {"keys.mp4", "h264-aac", {"-c", "copy", "-movflags", "use_metadata_tags", "-metadata", "k=v"}, false},
      {"timecode.mov", "h264-alaw", {"-c", "copy", "-timecode", "01:00:00:00", "-f", "mov"}, false},
      {"chapters.mp4", "h264-aac", {"-i", meta, "-map", "0", "-map_chapters", "1", "-c", "copy"}, false},
  };
  std::map<std::string, std::string> sources;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!sources.contains(row.kind)) sources[row.kind] = Segment(row.kind, row.kind + ".mp4");
    const std::string path = Ffmpeg(sources[row.kind], row.args, row.name);
    EXPECT_EQ(row.read, ReadsAsLibav(path)) << ReadNatively(path).error().text;
    ExpectProbeAsLibav(path);
  }
}

TEST_F(IsoMediaHeader, ReadsAacConfigurationsAsLibavformatDoes) {
  // ffmpeg's AAC encoder writes a 5-byte AudioSpecificConfig; each row puts another one of that
  // length in its place.
  const struct {
    std::string name;
    std::string config;  // hex
    std::string audio;   // the audio stream's summary; "" where the file is left to libavformat
  } rows[] = {
      {"LC 48 kHz stereo", "1190000000", "aac 48000 Hz stereo"},
      {"explicit SBR", "2b09880000", "aac 48000 Hz mono"},
      {"SBR in a sync extension", "130856e598", "aac 48000 Hz mono"},
      {"explicit parametric stereo", "eb09880000", "aac 48000 Hz mono"},
      {"7.1", "11b8000000", "aac 48000 Hz 7.1"},
      {"a rate given in 24 bits", "1780181c88", "aac 12345 Hz mono"},
      {"rate index 13: the track's time scale", "1688000000", "aac 8000 Hz mono"},
      {"AAC Main", "0d88000000", "aac 8000 Hz mono"},
      {"no channel configuration", "1580000000", ""},
      {"22.2", "11e8000000", ""},
      {"channel configuration 14", "11f0000000", ""},
      {"ALS", "f886200000", ""},
      {"MPEG-1 layer 3 in MPEG-4", "f846200000", ""},
  };
  const std::string original = testing::ReadFile(Segment("h264-aac", "original.mp4"));
  const std::string marker("\x05\x80\x80\x80\x05", 5);  // DecoderSpecificInfo of 5 bytes
  const size_t config = original.find(marker);
  ASSERT_NE(std::string::npos, config);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes = original;
    for (size_t i = 0; i < 5; ++i)
      bytes[config + 5 + i] = static_cast<char>(std::stoi(row.config.substr(2 * i, 2), nullptr, 16));
    const std::string path = folder_ / "config.mp4";
    testing::WriteFile(path, bytes);
    EXPECT_EQ(!row.audio.empty(), ReadsAsLibav(path)) << ReadNatively(path).error().text;
    if (!row.audio.empty()) {
      const Result<MediaInfo> read = ReadNatively(path);
      ASSERT_TRUE(read.ok());
      ASSERT_EQ(2u, read.value().streams.size());
      EXPECT_EQ(row.audio, FormatSummary(read.value().streams[1]));
    }
    ExpectProbeAsLibav(path);
  }
}

TEST_F(IsoMediaHeader, ReadsDamagedFilesAsLibavformatDoesOrLeavesThemToIt) {
  // Every byte of the header changed in turn, and cuts through it: whatever the reader makes of
  // a damaged file must be what libavformat makes of it.
  for (const std::string kind : {"h264-aac", "h264-alaw"}) {
    SCOPED_TRACE(kind);
    const std::string original = testing::ReadFile(Segment(kind, kind + ".mp4", 1));
    const size_t moov = original.rfind("moov");
    ASSERT_NE(std::string::npos, moov);
    const std::string path = folder_ / "damaged.mp4";
    int read = 0;
    int declined = 0;
    const auto check = [&](const std::string& bytes, const std::string& what) {
      testing::WriteFile(path, bytes);
      SCOPED_TRACE(what);
      (ReadsAsLibav(path) ? read : declined)++;
    };
    for (size_t at = moov - 4; at < original.size(); ++at) {
      // Each byte once, to zero, to all ones or one up, in turn.
      std::string bytes = original;
      const int change = static_cast<int>(at % 3);
      bytes[at] = change == 0 ? '\0' : change == 1 ? '\xFF' : static_cast<char>(bytes[at] + 1);
      if (bytes != original) check(bytes, "byte " + std::to_string(at) + ", change " + std::to_string(change));
      if (::testing::Test::HasFailure()) return;
    }
    for (size_t length = moov - 8; length < original.size(); length += 3) {
      check(original.substr(0, length), "cut at " + std::to_string(length));
    }
    check(original + std::string(7, '\0'), "7 bytes of zeros after the end");
    check(original + std::string(64, 'x'), "64 bytes of junk after the end");
    // Most single changes leave a file both read alike (a size, a count, a name); the others
    // are left to libavformat.
    EXPECT_GT(read, 50);
    EXPECT_GT(declined, 50);
  }
}

TEST(IsoMediaHeaderFiles, OrdinarySegmentsAreProbedWithoutLoadingLibavformat) {
  if (!testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the media";
  if (LibavFormatRequested()) GTEST_SKIP() << "an earlier test in this process loaded libavformat";
  TempFolder folder;
  for (const std::string& kind : kOrdinaryKinds) {
    const Result<MediaInfo> probed = ProbeMedia(MakeSegments(folder.path(), kind, {kind + ".mp4"})[0]);
    EXPECT_TRUE(probed.ok()) << kind;
  }
  EXPECT_FALSE(LibavFormatRequested());
  // A file the reader leaves alone takes libavformat.
  EXPECT_FALSE(ProbeMedia(MakeSegments(folder.path(), "no-moov", {"broken.mp4"})[0]).ok());
  EXPECT_TRUE(LibavFormatRequested());
}

}  // namespace
}  // namespace sequelle
