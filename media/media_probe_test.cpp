// Probing real files made by ffmpeg: segments of every kind, their Matroska and MPEG-TS copies,
// and files that are not media.
#include "media/media_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support.h"

namespace sequelle {
namespace {

using testing::MakeSegments;
using testing::RunProgram;
using testing::RunResult;
using testing::TempFolder;

double Seconds(Ticks span) { return std::chrono::duration<double>(span).count(); }

std::vector<StreamKind> KindsOf(const MediaInfo& info) {
  std::vector<StreamKind> kinds;
  for (const StreamFormat& stream : info.streams) kinds.push_back(stream.kind);
  return kinds;
}

// Whether the libav the tool loads reads `format`: ffprobe, built with the same libav, lists its
// demuxers (" D  mov,mp4,m4a,...  QuickTime / MOV").
bool ReadsFormat(const std::string& format) {
  for (const std::string& line : testing::Lines(RunProgram({"ffprobe", "-hide_banner", "-demuxers"}).output)) {
    std::istringstream words(line);
    std::string flags;
    std::string names;
    words >> flags >> names;
    if (flags.find('D') == std::string::npos) continue;
    std::istringstream each(names);
    for (std::string name; std::getline(each, name, ',');) {
      if (name == format) return true;
    }
  }
  return false;
}

class MediaProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::CanMakeSegments()) GTEST_SKIP() << "ffmpeg is needed to make the media";
  }
  std::string Segment(const std::string& kind, const std::string& name, double seconds = 2) {
    return MakeSegments(folder_.path(), kind, {name}, seconds)[0];
  }
  MediaInfo Probe(const std::string& path) {
    Result<MediaInfo> info = ProbeMedia(path);
    EXPECT_TRUE(info.ok()) << path << ": " << info.error().text;
    return info ? info.value() : MediaInfo{};
  }
  // Rewrites `source` with the fixture script's ffmpeg (it has the encoders and muxers) into
  // `name`; `args` go between input and output.
  std::string Ffmpeg(const std::string& source, const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", testing::HostPath(source)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(testing::HostPath(folder_ / name));
    const RunResult run = testing::RunHost(argv);
    EXPECT_EQ(0, run.exitCode) << run.output;
    return folder_ / name;
  }

  TempFolder folder_;
};

const std::vector<std::string> kMediaKinds = {"h264-aac",  "h265-aac",     "h264-noaudio",
                                              "h264-alaw", "h264-aac-320", "h264-aac-48k"};

TEST_F(MediaProbe, ReadsEachKindsStreamsAndDurationFromTheHeader) {
  const std::vector<StreamKind> videoAndAudio = {StreamKind::kVideo, StreamKind::kAudio};
  const struct {
    std::string kind;
    std::vector<StreamKind> kinds;
    std::string summary;
  } rows[] = {
      {"h264-aac", videoAndAudio, "h264 160x120 + aac 8000 Hz mono"},
      {"h265-aac", videoAndAudio, "hevc 160x120 + aac 8000 Hz mono"},
      {"h264-noaudio", {StreamKind::kVideo}, "h264 160x120"},
      {"h264-alaw", videoAndAudio, "h264 160x120 + pcm_alaw 8000 Hz mono"},
      {"h264-aac-320", videoAndAudio, "h264 320x240 + aac 8000 Hz mono"},
      {"h264-aac-48k", videoAndAudio, "h264 160x120 + aac 48000 Hz mono"},
  };
  // Not the fixture's default length, so that a duration taken from anywhere else shows.
  constexpr double kSeconds = 3.4;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    const MediaInfo info = Probe(Segment(row.kind, row.kind + ".mp4", kSeconds));
    EXPECT_EQ(row.kinds, KindsOf(info));
    EXPECT_EQ(row.summary, FormatSummary(info));
    EXPECT_NEAR(kSeconds, Seconds(info.duration), 0.15);
    EXPECT_GE(info.packetsHint, 17);  // at least the 5 fps video's frames
    for (const StreamFormat& stream : info.streams) {
      // avcC or hvcC for the video, AAC's AudioSpecificConfig; PCM needs none.
      const bool needsPrivateData = stream.kind == StreamKind::kVideo || stream.codec == "aac";
      EXPECT_EQ(needsPrivateData, !stream.extradata.empty()) << stream.codec;
    }
  }
}

TEST_F(MediaProbe, SameFormatHoldsForCopiesOfOneKindOnly) {
  std::vector<MediaInfo> first;
  for (const std::string& kind : kMediaKinds) {
    const std::vector<std::string> paths = MakeSegments(folder_.path(), kind, {kind + "-a.mp4", kind + "-b.mp4"});
    first.push_back(Probe(paths[0]));
    EXPECT_TRUE(SameFormat(first.back(), Probe(paths[1]))) << kind;
  }
  for (size_t i = 0; i < kMediaKinds.size(); ++i) {
    for (size_t j = 0; j < kMediaKinds.size(); ++j) {
      if (i == j) continue;
      EXPECT_FALSE(SameFormat(first[i], first[j])) << kMediaKinds[i] << " against " << kMediaKinds[j];
      EXPECT_NE(FormatSummary(first[i]), FormatSummary(first[j])) << kMediaKinds[i] << " against " << kMediaKinds[j];
    }
  }
}

TEST_F(MediaProbe, SameFormatSeesAChangeOfTheCodecPrivateDataAlone) {
  // Same codec, size and audio as h264-aac, but High profile: only the avcC differs, and a copy
  // concatenation of the two would still be corrupt.
  const std::string ordinary = Segment("h264-aac", "ordinary.mp4");
  const std::string high = Ffmpeg(ordinary, {"-c:v", "libx264", "-profile:v", "high", "-c:a", "copy"}, "high.mp4");
  const MediaInfo a = Probe(ordinary);
  const MediaInfo b = Probe(high);
  ASSERT_EQ(2u, b.streams.size());
  EXPECT_EQ(a.streams[0].codec, b.streams[0].codec);
  EXPECT_EQ(a.streams[0].width, b.streams[0].width);
  EXPECT_EQ(a.streams[1], b.streams[1]);
  EXPECT_NE(a.streams[0].extradata, b.streams[0].extradata);
  EXPECT_FALSE(SameFormat(a, b));
}

TEST_F(MediaProbe, AMatroskaCopyHasTheSameStreamsAndDuration) {
  for (const std::string kind : {"h264-aac", "h265-aac", "h264-alaw", "h264-noaudio"}) {
    SCOPED_TRACE(kind);
    const std::string segment = Segment(kind, kind + ".mp4");
    const std::string copy = Ffmpeg(segment, {"-c", "copy", "-f", "matroska"}, kind + ".mkv");
    const MediaInfo original = Probe(segment);
    const MediaInfo matroska = Probe(copy);
    EXPECT_TRUE(SameFormat(original, matroska)) << FormatSummary(original) << " against " << FormatSummary(matroska);
    // Matroska ends with the last packet's end: AAC's priming adds up to about 0.13 s here.
    EXPECT_NEAR(Seconds(original.duration), Seconds(matroska.duration), 0.2);
    EXPECT_EQ(-1, matroska.packetsHint);
  }
}

TEST_F(MediaProbe, ReadsOnWhereTheHeaderLeavesParametersOpen) {
  if (!ReadsFormat("mpegts") || !ReadsFormat("flv")) GTEST_SKIP() << "the libav here reads no MPEG-TS or FLV";
  // MPEG-TS tells the codecs in its tables but the picture size and audio rate only in the
  // packets; FLV has no streams at all until its packets are read.
  const std::string segment = Segment("h264-aac-48k", "a.mp4", 3);
  for (const std::string format : {"mpegts", "flv"}) {
    SCOPED_TRACE(format);
    const MediaInfo info = Probe(Ffmpeg(segment, {"-c", "copy", "-f", format}, "a." + format));
    ASSERT_EQ(2u, info.streams.size());
    EXPECT_EQ("h264", info.streams[0].codec);
    EXPECT_EQ(160, info.streams[0].width);
    EXPECT_EQ(120, info.streams[0].height);
    EXPECT_EQ("yuv420p", info.streams[0].pixelFormat);
    EXPECT_EQ("aac", info.streams[1].codec);
    EXPECT_EQ(48000, info.streams[1].sampleRate);
    EXPECT_EQ("mono", info.streams[1].channelLayout);
    EXPECT_NEAR(3.0, Seconds(info.duration), 0.2);
  }
}

TEST_F(MediaProbe, FilesThatAreNotMediaGiveAnErrorNamingTheFile) {
  for (const std::string kind : {"garbage", "empty", "no-moov", "bad-header"}) {
    SCOPED_TRACE(kind);
    const std::string path = Segment(kind, kind + ".mp4");
    const Result<MediaInfo> info = ProbeMedia(path);
    ASSERT_FALSE(info.ok()) << FormatSummary(info.value());
    EXPECT_EQ(0u, info.error().text.rfind(path + "：", 0)) << info.error().text;
    EXPECT_GT(info.error().text.size(), path.size() + std::strlen("：")) << "no reason given";
  }
}

TEST_F(MediaProbe, AMissingFileGivesTheSystemsReason) {
  const std::string path = folder_ / "gone.mp4";
  const Result<MediaInfo> info = ProbeMedia(path);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(path + "：" + std::strerror(ENOENT), info.error().text);
}

TEST_F(MediaProbe, NamesThatLookLikeProtocolsAreOpenedAsFiles) {
  // Only a name without a folder in front can be taken for a protocol.
  struct WorkingFolder {
    std::filesystem::path before = std::filesystem::current_path();
    ~WorkingFolder() { std::filesystem::current_path(before); }
  } restore;
  std::filesystem::current_path(folder_.path());
  for (const std::string name : {"concat:a.mp4", "http:x.mp4", "subfile,,start,0,end,0,,:y.mp4"}) {
    SCOPED_TRACE(name);
    Segment("h264-aac", name);
    Result<MediaInfo> info = ProbeMedia(name);
    EXPECT_TRUE(info.ok()) << info.error().text;
    if (info) {
      EXPECT_EQ("h264 160x120 + aac 8000 Hz mono", FormatSummary(info.value()));
    }
  }
}

TEST_F(MediaProbe, ReadsGlobalTagsAndChaptersAsEachContainerKeepsThem) {
  const std::string segment = Segment("h264-aac", "a.mp4");
  EXPECT_TRUE(Probe(segment).chapters.empty());
  const std::string meta = folder_ / "a.meta";
  testing::WriteFile(meta,
                     ";FFMETADATA1\nk_lower=a\\=b\\\nc\n"
                     "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=0\nEND=1234567\ntitle=one\n"
                     "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=1234567\nEND=1500000\ntitle=two\n");
  const struct {
    std::string format;
    std::vector<std::string> flags;
    std::string key;  // Matroska upper-cases keys
    std::vector<Chapter> chapters;
  } rows[] = {
      {"matroska",
       {},
       "K_LOWER",
       {{Ticks(0), Ticks(12'345'670), "one"}, {Ticks(12'345'670), Ticks(15'000'000), "two"}}},
      // MP4 keeps milliseconds; custom keys only with use_metadata_tags.
      {"mp4",
       {"-movflags", "use_metadata_tags"},
       "k_lower",
       {{Ticks(0), Ticks(12'350'000), "one"}, {Ticks(12'350'000), Ticks(15'000'000), "two"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    std::vector<std::string> args = {
        "-f", "ffmetadata", "-i", testing::HostPath(meta), "-map_metadata", "1", "-map_chapters", "1", "-c", "copy"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    args.insert(args.end(), {"-f", row.format});
    const MediaInfo info = Probe(Ffmpeg(segment, args, "out." + row.format));
    EXPECT_EQ(row.chapters, info.chapters);
    ASSERT_EQ(1u, info.tags.count(row.key)) << info.tags.size() << " tags";
    EXPECT_EQ("a=b\nc", info.tags.at(row.key));
    EXPECT_NEAR(2.0, Seconds(info.duration), 0.2);
  }
}

TEST_F(MediaProbe, PrintsNothingOfLibavsOwn) {
  // libav would say "moov atom not found" and more on standard error.
  const std::string broken = Segment("no-moov", "broken.mp4");
  const std::string ts = Ffmpeg(Segment("h264-aac", "a.mp4"), {"-c", "copy", "-f", "mpegts"}, "a.ts");
  const bool readsTs = ReadsFormat("mpegts");
  if (!readsTs) testing::SkipRow("an MPEG-TS file", "the libav here reads no MPEG-TS");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const bool brokenFails = !ProbeMedia(broken).ok();
  const bool tsOpens = readsTs && ProbeMedia(ts).ok();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(brokenFails);
  EXPECT_EQ(readsTs, tsOpens);
  EXPECT_EQ("", out);
  EXPECT_EQ("", err);
}

TEST_F(MediaProbe, AFileCutShortIsToldFromAWholeOneByItsData) {
  // Day files of four 2 s segments in each container, and a segment with its index in front:
  // cut, each keeps a header that promises the whole recording.
  const std::string segment = Segment("h264-aac", "a.mp4");
  const std::string list = folder_ / "list.txt";
  std::string lines;
  for (int i = 0; i < 4; ++i) lines += "file '" + segment + "'\n";
  testing::WriteFile(list, lines);
  const auto join = [&](const std::string& format, const std::string& name) {
    const RunResult run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                      list, "-c", "copy", "-f", format, folder_ / name});
    EXPECT_EQ(0, run.exitCode) << run.output;
    return folder_ / name;
  };
  const std::vector<std::string> wholeFiles = {
      join("matroska", "day.mkv"), join("mp4", "day.mp4"),
      Ffmpeg(segment, {"-c", "copy", "-movflags", "faststart", "-f", "mp4"}, "front.mp4")};
  for (const std::string& whole : wholeFiles) {
    SCOPED_TRACE(whole);
    const MediaInfo info = Probe(whole);
    EXPECT_EQ("", info.cutShort);
    EXPECT_NEAR(Seconds(info.duration), Seconds(info.dataEnd), 0.2);
    const std::uintmax_t size = std::filesystem::file_size(testing::FsPath(whole));
    for (const double share : {0.9, 0.5, 0.3, -1.0}) {  // -1: one byte short
      SCOPED_TRACE(share);
      const std::string cut = whole + ".cut";
      std::filesystem::remove(testing::FsPath(cut));
      std::filesystem::copy_file(testing::FsPath(whole), testing::FsPath(cut));
      std::filesystem::resize_file(testing::FsPath(cut),
                                   share < 0 ? size - 1 : static_cast<std::uintmax_t>(share * size));
      const Result<MediaInfo> probed = ProbeMedia(cut);
      if (!probed) continue;  // an MP4 whose index was at its end does not open at all
      EXPECT_NE("", probed.value().cutShort);
      EXPECT_NEAR(Seconds(info.duration), Seconds(probed.value().duration), 0.01);  // the header still says so
      if (share > 0) {
        EXPECT_LT(Seconds(probed.value().dataEnd), Seconds(info.duration) * share + 0.5);
      }
    }
  }
}

TEST_F(MediaProbe, APreloadStartedTwiceIsWaitedFor) {
  // Run alone (as CTest does), this is the first use of the libraries in the process.
  PreloadMediaLibraries();
  PreloadMediaLibraries();
  EXPECT_EQ("h264 160x120", FormatSummary(Probe(Segment("h264-noaudio", "a.mp4"))));
  PreloadMediaLibraries();
}

TEST(FormatSummary, DescribesEachKindAndAFileWithoutStreams) {
  StreamFormat video;
  video.kind = StreamKind::kVideo;
  video.codec = "h264";
  video.profile = "High";
  video.width = 1920;
  video.height = 1080;
  video.pixelFormat = "yuv420p";
  StreamFormat audio;
  audio.kind = StreamKind::kAudio;
  audio.codec = "pcm_mulaw";
  audio.sampleRate = 8000;
  audio.channels = 3;  // no layout known
  StreamFormat subtitles;
  subtitles.kind = StreamKind::kSubtitle;
  subtitles.codec = "mov_text";
  StreamFormat data;
  data.kind = StreamKind::kData;
  data.codec = "none";
  EXPECT_EQ("h264 (High) 1920x1080 yuv420p + pcm_mulaw 8000 Hz 3 ch + mov_text subtitles + none data",
            FormatSummary(MediaInfo{.streams = {video, audio, subtitles, data}}));
  EXPECT_EQ("无流", FormatSummary(MediaInfo{}));
}

}  // namespace
}  // namespace sequelle
