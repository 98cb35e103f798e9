// The Matroska header reader, checked against libavformat itself: Matroska copies of every kind
// of fixture segment, day files merged with a record (tags and chapters), files ffmpeg writes
// with other codecs and options, and damaged files. Wherever the reader reads a file at all, a
// field that differs from libavformat's is a failure; a file it declines is read by
// libavformat, which ProbeMedia then answers with.
#include "media/matroska_header.h"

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

std::string WhyDeclined(const std::string& path) {
  const Result<MediaInfo> read = ReadMediaHeader(path);
  return read ? "read" : read.error().text;
}

class MatroskaHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the media";
  }
  std::string Segment(const std::string& kind, const std::string& name, double seconds = 2) {
    return MakeSegments(folder_.path(), kind, {name}, seconds)[0];
  }
  // Runs ffmpeg with `args` and `name` (in the folder) as the output.
  std::string Ffmpeg(std::vector<std::string> args, const std::string& name) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    args.push_back(folder_ / name);
    const RunResult run = RunProgram(args);
    EXPECT_EQ(0, run.exitCode) << run.output;
    return folder_ / name;
  }
  // A day file as the tool merges one: segments joined by the concat demuxer, with a record of
  // tags and chapters as a second input and tags on the command line.
  std::string MergedDay(const std::string& kind, int chapters, const std::string& name) {
    const std::vector<std::string> segments =
        MakeSegments(folder_.path(), kind, {kind + "-1.mp4", kind + "-2.mp4", kind + "-3.mp4"});
    std::string list;
    for (const std::string& segment : segments) list += "file '" + segment + "'\n";
    testing::WriteFile(folder_ / "list.txt", list);
    std::string record = ";FFMETADATA1\nsequelle_record=" + std::string(300, 'r') + "\\\nline \\= two\ntitle=Day\n";
    for (int i = 0; i < chapters; ++i) {
      record += "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=" + std::to_string(i * 2000000) +
                "\nEND=" + std::to_string(i * 2000000 + 1999999) + "\ntitle=segment " + std::to_string(i) + "\n";
    }
    testing::WriteFile(folder_ / "record.meta", record);
    return Ffmpeg({"-safe",
                   "0",
                   "-f",
                   "concat",
                   "-i",
                   folder_ / "list.txt",
                   "-f",
                   "ffmetadata",
                   "-i",
                   folder_ / "record.meta",
                   "-c:v",
                   "copy",
                   "-c:a",
                   "copy",
                   "-map_metadata",
                   "1",
                   "-map_chapters",
                   "1",
                   "-metadata",
                   "creation_time=2024-07-18T08:00:00.250000Z",
                   "-f",
                   "matroska"},
                  name);
  }

  TempFolder folder_;
};

TEST_F(MatroskaHeader, ReadsMatroskaCopiesOfEveryFixtureKindAsLibavformatDoes) {
  for (const std::string& kind : FixtureKinds()) {
    SCOPED_TRACE(kind);
    const std::string segment = Segment(kind, kind + ".mp4", 3.4);
    const Result<MediaInfo> probed = ProbeMedia(segment);
    if (!probed) continue;  // the damaged kinds: nothing to copy
    const std::string copy = Ffmpeg({"-i", segment, "-c", "copy", "-f", "matroska"}, kind + ".mkv");
    const bool read = ReadsAsLibav(copy);
    if (std::count(kOrdinaryKinds.begin(), kOrdinaryKinds.end(), kind) != 0) {
      EXPECT_TRUE(read) << WhyDeclined(copy);
    }
    ExpectProbeAsLibav(copy);
  }
}

TEST_F(MatroskaHeader, ReadsMergedDaysWithTheirRecordAsLibavformatDoes) {
  for (const std::string kind : {"h264-aac", "h264-alaw", "h265-aac"}) {
    SCOPED_TRACE(kind);
    const std::string day = MergedDay(kind, 400, kind + "-day.mkv");
    EXPECT_TRUE(ReadsAsLibav(day)) << WhyDeclined(day);
    const Result<MediaInfo> read = ReadMediaHeader(day);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(400u, read.value().chapters.size());
    EXPECT_EQ(1u, read.value().tags.count("SEQUELLE_RECORD"));
    EXPECT_EQ("2024-07-18T08:00:00.250000Z",
              read.value().tags.count("creation_time") != 0 ? read.value().tags.at("creation_time") : "");
  }
}

TEST_F(MatroskaHeader, ReadsWhatFfmpegWritesWithOtherCodecsAndOptionsAsLibavformatDoes) {
  const struct {
    std::string name;
    std::string kind;  // of the source segment
    std::vector<std::string> args;
    bool read;  // by this reader; false: left to libavformat
  } rows[] = {
      {"s16le.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_s16le"}, true},
      {"s16be.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_s16be"}, true},
      {"s24le.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_s24le"}, true},
      {"s32le.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_s32le"}, true},
      {"u8.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_u8"}, true},
      {"mulaw.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_mulaw"}, true},
      {"stereo.mkv", "h264-aac", {"-c:v", "copy", "-ac", "2", "-c:a", "aac"}, true},
      {"six-channels.mkv", "h264-aac", {"-c:v", "copy", "-ac", "6", "-c:a", "aac"}, true},
      {"96k.mkv", "h264-aac", {"-c:v", "copy", "-ar", "96000", "-c:a", "aac"}, true},
      {"no-crc.mkv", "h264-aac", {"-c", "copy", "-write_crc32", "0"}, true},
      {"bitexact.mkv", "h264-aac", {"-c", "copy", "-bitexact"}, true},
      {"small-clusters.mkv", "h264-aac", {"-c", "copy", "-cluster_size_limit", "2000"}, true},
      {"titled.mkv",
       "h264-aac",
       {"-c", "copy", "-metadata", "title=A title", "-metadata:s:a", "language=ger", "-metadata:s:v", "title=cam",
        "-disposition:a", "0"},
       true},
      {"hvc1.mkv", "h265-aac", {"-c", "copy"}, true},
      // Left to libavformat: other codecs, cues before the clusters, unfinished segments.
      {"ac3.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "ac3"}, false},
      {"opus.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "libopus"}, false},
      {"float.mkv", "h264-aac", {"-c:v", "copy", "-c:a", "pcm_f32le"}, false},
      {"cues-first.mkv", "h264-aac", {"-c", "copy", "-reserve_index_space", "2000"}, false},
      {"live.mkv", "h264-aac", {"-c", "copy", "-live", "1"}, false},
  };
  std::map<std::string, std::string> sources;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!sources.contains(row.kind)) sources[row.kind] = Segment(row.kind, row.kind + ".mp4");
    std::vector<std::string> args = {"-i", sources[row.kind]};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {"-f", "matroska"});
    const std::string path = Ffmpeg(args, row.name);
    EXPECT_EQ(row.read, ReadsAsLibav(path)) << WhyDeclined(path);
    ExpectProbeAsLibav(path);
  }
}

TEST_F(MatroskaHeader, ReadsDamagedFilesAsLibavformatDoesOrLeavesThemToIt) {
  // Every byte up to the first cluster changed in turn, and cuts through it, in a day file with
  // a record and in a copy of an A-law segment: whatever the reader makes of a damaged file
  // must be what libavformat makes of it.
  const std::string day = MergedDay("h264-aac", 3, "day.mkv");
  const std::string alaw =
      Ffmpeg({"-i", Segment("h264-alaw", "alaw.mp4", 1), "-c", "copy", "-f", "matroska"}, "alaw.mkv");
  for (const std::string& source : {day, alaw}) {
    SCOPED_TRACE(source);
    const std::string original = testing::ReadFile(source);
    const size_t cluster = original.find("\x1F\x43\xB6\x75");
    ASSERT_NE(std::string::npos, cluster);
    const std::string path = folder_ / "damaged.mkv";
    int read = 0;
    int declined = 0;
    const auto check = [&](const std::string& bytes, const std::string& what) {
      testing::WriteFile(path, bytes);
      SCOPED_TRACE(what);
      (ReadsAsLibav(path) ? read : declined)++;
    };
    for (size_t at = 0; at < cluster + 8; ++at) {
      // Each byte once, to zero, to all ones or one up, in turn.
      std::string bytes = original;
      const int change = static_cast<int>(at % 3);
      bytes[at] = change == 0 ? '\0' : change == 1 ? '\xFF' : static_cast<char>(bytes[at] + 1);
      if (bytes != original) check(bytes, "byte " + std::to_string(at) + ", change " + std::to_string(change));
      if (::testing::Test::HasFailure()) return;
    }
    for (size_t length = 0; length < cluster + 8; length += 5) {
      check(original.substr(0, length), "cut at " + std::to_string(length));
    }
    EXPECT_GT(read, 50);
    EXPECT_GT(declined, 50);
  }
}

TEST(MatroskaHeaderFiles, MatroskaCopiesOfSegmentsAreProbedWithoutLoadingLibavformat) {
  // What the tool checks after each merge: the merged file, Matroska by default.
  if (!testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the media";
  if (LibavFormatRequested()) GTEST_SKIP() << "an earlier test in this process loaded libavformat";
  TempFolder folder;
  for (const std::string& kind : kOrdinaryKinds) {
    SCOPED_TRACE(kind);
    const std::string segment = MakeSegments(folder.path(), kind, {kind + ".mp4"})[0];
    const RunResult copy =
        RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", segment, "-c", "copy", folder / (kind + ".mkv")});
    ASSERT_EQ(0, copy.exitCode) << copy.output;
    EXPECT_TRUE(ProbeMedia(folder / (kind + ".mkv")).ok());
  }
  EXPECT_FALSE(LibavFormatRequested());
  // A file the readers leave alone takes libavformat.
  EXPECT_FALSE(ProbeMedia(MakeSegments(folder.path(), "bad-header", {"broken.mkv"})[0]).ok());
  EXPECT_TRUE(LibavFormatRequested());
}

}  // namespace
}  // namespace sequelle
