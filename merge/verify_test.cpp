// What the catalog keeps of a file, and when it reads the file again.
#include "merge/verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "tests/support.h"

namespace sequelle {
namespace {

using testing::MakeSegments;
using testing::RunProgram;
using testing::RunResult;
using testing::TempFolder;

double Seconds(Ticks span) { return std::chrono::duration<double>(span).count(); }

class Catalog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::CanMakeSegments()) GTEST_SKIP() << "ffmpeg is needed to make the media";
  }
  // The file at `path` replaced by a segment of `seconds`, made beside it.
  void Replace(const std::string& path, double seconds) {
    const std::string made = MakeSegments(folder_.path(), "h264-aac", {"replacement.mp4"}, seconds)[0];
    std::filesystem::rename(testing::FsPath(made), testing::FsPath(path));
  }
  double ProbedSeconds(const std::string& path) {
    const Result<MediaInfo>& probed = catalog_.Probe(path);
    EXPECT_TRUE(probed.ok()) << path;
    return probed ? Seconds(probed.value().duration) : -1;
  }

  TempFolder folder_;
  MediaCatalog catalog_;
};

TEST_F(Catalog, AFileReadAheadIsReadAgainWhenItChangedBeforeItsDayIsMerged) {
  const std::string segment = MakeSegments(folder_.path(), "h264-aac", {"a.mp4"}, 2)[0];
  catalog_.ProbeAll({segment});
  EXPECT_NEAR(2, ProbedSeconds(segment), 0.1);
  const std::string digest = catalog_.Digest(segment).value();

  Replace(segment, 4);  // another run, or the camera, put a different recording there
  catalog_.ProbeAll({segment});
  EXPECT_NEAR(4, ProbedSeconds(segment), 0.1);
  EXPECT_NE(digest, catalog_.Digest(segment).value());

  std::filesystem::remove(testing::FsPath(segment));  // retired by another run
  catalog_.ProbeAll({segment});
  EXPECT_FALSE(catalog_.Probe(segment).ok());
  EXPECT_FALSE(catalog_.Digest(segment).ok());
}

TEST_F(Catalog, ReadingAheadStopsWhenToldAndLeavesTheRestUnread) {
  const std::vector<std::string> segments = MakeSegments(folder_.path(), "h264-aac", {"a.mp4", "b.mp4"}, 2);
  int asked = 0;
  catalog_.ProbeAll(segments, [&] {
    ++asked;
    return false;
  });
  EXPECT_GE(asked, 1);
  // Nothing was kept: what is asked for now is read as the file is now.
  Replace(segments[0], 4);
  EXPECT_NEAR(4, ProbedSeconds(segments[0]), 0.1);
}

// The check that decides whether a day's sources may be retired: real inputs, results made the
// ways ffmpeg or the disk can leave them, and the verdict.
class MergedFileCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg is needed to make the media";
  }
  std::string Segment(const std::string& kind, const std::string& name, double seconds = 2) {
    return MakeSegments(folder_.path(), kind, {name}, seconds)[0];
  }
  // ffmpeg's concat of `inputs` with stream copy (`extra` before the output) into `name`.
  std::string Concat(const std::vector<std::string>& inputs, const std::string& format, const std::string& name,
                     const std::vector<std::string>& extra = {}) {
    std::string lines;
    for (const std::string& input : inputs) lines += "file '" + input + "'\n";
    testing::WriteFile(folder_ / (name + ".list"), lines);
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", folder_ / (name + ".list"),
        "-c",     "copy"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-f", format, folder_ / name});
    const RunResult run = RunProgram(argv);
    EXPECT_EQ(0, run.exitCode) << run.output;
    return folder_ / name;
  }
  // The video of `video` with the audio of `audio`, both copied, into Matroska `name`.
  std::string AudioOf(const std::string& video, const std::string& audio, const std::string& name) {
    const RunResult run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video, "-i", audio, "-map",
                                      "0:v", "-map", "1:a", "-c", "copy", "-f", "matroska", folder_ / name});
    EXPECT_EQ(0, run.exitCode) << run.output;
    return folder_ / name;
  }
  // The audio of `audio` with the video of `video`, both copied, into Matroska `name`.
  std::string VideoOf(const std::string& audio, const std::string& video, const std::string& name) {
    const RunResult run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video, "-i", audio, "-map",
                                      "0:v", "-map", "1:a", "-c", "copy", "-f", "matroska", folder_ / name});
    EXPECT_EQ(0, run.exitCode) << run.output;
    return folder_ / name;
  }
  // A copy of `path` with `count` bytes from `at` on made zero, at rest.
  std::string Zeroed(const std::string& path, std::size_t at, std::size_t count) {
    std::string bytes = testing::ReadFile(path);
    bytes.replace(at, count, count, '\0');
    const std::string zeroed = path + ".zeroed.mp4";
    testing::WriteFile(zeroed, bytes);
    return zeroed;
  }
  // A copy of `path` that lost its end: `share` of its bytes, or one byte when `share` < 0.
  std::string Cut(const std::string& path, double share) {
    const std::string cut = path + (share < 0 ? ".cut1" : ".cut" + std::to_string(static_cast<int>(share * 100)));
    std::filesystem::remove(testing::FsPath(cut));
    std::filesystem::copy_file(testing::FsPath(path), testing::FsPath(cut));
    const std::uintmax_t size = std::filesystem::file_size(testing::FsPath(path));
    std::filesystem::resize_file(testing::FsPath(cut),
                                 share < 0 ? size - 1 : static_cast<std::uintmax_t>(share * size));
    return cut;
  }

  TempFolder folder_;
  MediaCatalog catalog_;
};

TEST_F(MergedFileCheck, PassesWhatHoldsEveryInputToItsLastPacketAndNothingElse) {
  const std::string a = Segment("h264-aac", "a.mp4");
  const std::string b = Segment("h264-aac", "b.mp4");
  const std::string c = Segment("h264-aac", "c.mp4");
  const std::string six = Segment("h264-aac", "six.mp4", 6);
  const std::string one = Segment("h264-aac", "one.mp4", 1);
  const std::string hevc = Segment("h265-aac", "hevc.mp4");
  const std::string alaw = Segment("h264-alaw", "alaw.mp4");
  const std::string alaw2 = Segment("h264-alaw", "alaw2.mp4");
  const std::string garbage = Segment("garbage", "garbage.mp4");
  const std::string garbage2 = Segment("garbage", "garbage2.mp4");
  // A segment whose index is in front and whose data ends at 95 %: merged for what it holds.
  const std::string front = folder_ / "front.mp4";
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", six, "-c", "copy", "-movflags", "faststart",
                           "-f", "mp4", front})
                   .exitCode);
  const std::string frontCut = Cut(front, 0.95);
  const std::string zeroed = Zeroed(Segment("h264-aac", "four.mp4", 4), 20000, 16384);
  const std::string frontHalf = Cut(front, 0.5);

  const std::string abcMkv = Concat({a, b, c}, "matroska", "abc.mkv");
  const std::string abcMp4 = Concat({a, b, c}, "mp4", "abc.mp4");
  // Written to a pipe, Matroska gets no duration and no segment length.
  const std::string onlyA = folder_ / "only-a.mkv";
  ASSERT_EQ(0, testing::RunHost({"sh", "-c", "ffmpeg -nostdin -v error -i \"$0\" -c copy -f matroska - > \"$1\"",
                                 testing::HostPath(a), testing::HostPath(onlyA)})
                   .exitCode);
  const struct {
    std::string name;
    std::vector<std::string> inputs;
    std::string result;
    std::string verdict;     // "" for a pass, else a piece of the reason
    std::string endsInside;  // the input a result that ends early ends in
    AudioHandling audio = AudioHandling::kCopy;
  } rows[] = {
      {"three segments into Matroska", {a, b, c}, abcMkv, ""},
      {"three segments into MP4", {a, b, c}, abcMp4, ""},
      {"the audio re-encoded",
       {alaw, alaw2},
       Concat({alaw, alaw2}, "mp4", "aac.mp4", {"-c:a", "aac"}),
       "",
       "",
       AudioHandling::kTranscodeToAac},
      {"a segment cut short, merged for what it holds",
       {a, frontCut, b},
       Concat({a, frontCut, b}, "matroska", "cut.mkv"),
       ""},
      {"a segment cut short at the end of the day",
       {a, frontCut},
       Concat({a, frontCut}, "matroska", "cut-last.mkv"),
       ""},
      {"a segment cut in half at the end of the day",
       {a, frontHalf},
       Concat({a, frontHalf}, "matroska", "half.mkv"),
       ""},
      // 6 s and 1 s: the tolerance is half the shortest input, not of the longest.
      // Nothing to hold the result against: it proves nothing.
      {"no input that can be read", {garbage, garbage2}, abcMkv, "无法读取任何一个输入文件", ""},
      {"the short segment missing", {six, one}, Concat({six}, "matroska", "six.mkv"), "时长", one},
      {"no duration in the result", {a, b, c}, onlyA, "时长", a},
      // The header and the video are whole; the audio stops after the first segment, before the
      // last seconds that are read: where it stops is not known.
      {"the audio of the first segment only", {a, b, c}, AudioOf(abcMkv, a, "first-audio.mkv"), "音频数据只到", ""},
      // The header and the audio last as long as the inputs hold; the video stops after the
      // first: the end of the last input's video is where the cut segment's data ends, not
      // where its index says.
      {"the video of the first segment only, before a segment cut in half",
       {a, frontHalf},
       VideoOf(Concat({a, frontHalf}, "matroska", "half-for-video.mkv"), a, "first-video.mkv"),
       "视频数据只到",
       frontHalf},
      // A block of zeros inside the middle segment's data: ffmpeg stops there, exit 0.
      {"a damaged packet inside the middle segment", {a, zeroed, c}, Concat({a, zeroed, c}, "matroska", "zeroed.mkv"),
       "时长", zeroed},
      // ffmpeg declares the first input's format for everything.
      {"the second input's streams missing", {a, hevc}, Concat({a, hevc}, "matroska", "mixed.mkv"), "的流"},
      {"a result of another input", {a, b}, Concat({hevc, b}, "matroska", "other.mkv"), "的流"},
      {"Matroska cut at 90 %", {a, b, c}, Cut(abcMkv, 0.9), "不完整"},
      {"Matroska cut at 50 %", {a, b, c}, Cut(abcMkv, 0.5), "不完整"},
      {"Matroska cut at 30 %", {a, b, c}, Cut(abcMkv, 0.3), "不完整"},
      {"Matroska one byte short", {a, b, c}, Cut(abcMkv, -1), "不完整"},
      {"MP4 cut at 90 %", {a, b, c}, Cut(abcMp4, 0.9), "无法读取"},
      {"MP4 one byte short", {a, b, c}, Cut(abcMp4, -1), "不完整"},
      {"MP4 with its index in front, cut at 50 %",
       {a, b, c},
       Cut(Concat({a, b, c}, "mp4", "abc-front.mp4", {"-movflags", "faststart"}), 0.5),
       "不完整"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<MergeFlaw> flaw = CheckMergedFile(row.result, row.inputs, row.audio, catalog_);
    if (row.verdict.empty()) {
      EXPECT_FALSE(flaw.has_value()) << flaw->text;
    } else {
      ASSERT_TRUE(flaw.has_value());
      EXPECT_NE(std::string::npos, flaw->text.find(row.verdict)) << flaw->text;
      EXPECT_EQ(row.endsInside, flaw->endsInside);
    }
  }
}

TEST_F(MergedFileCheck, ARepairedCopyCutShortDoesNotCount) {
  const std::string reference = Segment("h264-aac", "reference.mp4", 4);
  const std::string broken = Segment("no-moov", "broken.mp4", 4);
  const std::string whole = Segment("h264-aac", "whole.mp4", 4);
  EXPECT_EQ(std::nullopt, CheckRepairedCopy(whole, broken, reference, catalog_));
  const std::optional<std::string> flaw = CheckRepairedCopy(Cut(whole, -1), broken, reference, catalog_);
  ASSERT_TRUE(flaw.has_value());
  EXPECT_NE(std::string::npos, flaw->find("不完整")) << *flaw;
}

}  // namespace
}  // namespace sequelle
