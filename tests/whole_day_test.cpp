// Files that end before their data does: a merged day file cut short by the disk, a day file on
// disk that lost its end, a segment cut short inside, and a recording still being written.
// Nothing of them is taken for a whole recording. Real segments, checked with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class WholeDay : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Segment(const std::string& start, double seconds = 2, const std::string& kind = "h264-aac") {
    return MakeSegments(Rec(), kind, {DateName(start)}, seconds)[0];
  }
  std::string Day(const std::string& type = "mkv") const { return Out("2024-07/18." + type); }
  // Rewrites `source` with ffmpeg (stream copy, `options` before the output) to `path`.
  void Rewrite(const std::string& source, const std::vector<std::string>& options, const std::string& path) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c", "copy"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-f", "mp4", path});
    ASSERT_EQ(0, RunProgram(argv).exitCode);
  }
  static void Cut(const std::string& path, double share) {
    const std::uintmax_t size = std::filesystem::file_size(FsPath(path));
    std::filesystem::resize_file(FsPath(path), share < 0 ? size - 1 : static_cast<std::uintmax_t>(share * size));
  }
};

TEST_F(WholeDay, AMergedFileThatTheDiskCutShortIsNeverTakenForTheDay) {
  // ffmpeg ends with 0 and no error line, but the file on disk lost its end (a share that
  // dropped the end of a write): as a new day file, and as the result of an append.
  const struct {
    double share;  // of the merged file's bytes that stay; -1: all but one
    const char* text;
  } cuts[] = {{0.3, "30 %"}, {0.5, "50 %"}, {0.9, "90 %"}, {-1, "one byte short"}};
  for (const std::string type : {"mkv", "mp4"}) {
    for (const auto& cut : cuts) {
      for (const bool append : {false, true}) {
        for (const bool remove : {false, true}) {
          SCOPED_TRACE(type + ", cut at " + cut.text + (append ? ", append" : ", new day file") +
                       (remove ? ", -d" : ""));
          RemoveAll(Out());
          RemoveAll(Rec());
          std::vector<std::string> args = {"-t", type};
          if (remove) args.push_back("-d");
          std::string before;
          if (append) {
            Segment("20240718070000");
            ASSERT_EQ(0, Tool(args).exitCode);
            before = ReadFile(Day(type));
          }
          const std::vector<std::string> sources = {Segment("20240718080000"), Segment("20240718081000")};
          TempFolder fake;
          // The run that writes the day file: the first one, or the append after it.
          FakeFfmpeg ffmpeg(
              fake, "if [[ $RUN == " + std::string(append ? "2" : "1") +
                        " ]]; then /usr/bin/ffmpeg \"$@\"; size=$(stat -c %s \"$TARGET\"); " +
                        (cut.share < 0 ? std::string("truncate -s -1 \"$TARGET\"")
                                       : "truncate -s $(( size * " + std::to_string(static_cast<int>(cut.share * 100)) +
                                             " / 100 )) \"$TARGET\"") +
                        "; exit 0; fi\nexec /usr/bin/ffmpeg \"$@\"\n");
          const RunResult run = Tool(args);
          EXPECT_EQ(1, run.exitCode) << run.output;
          EXPECT_NE(std::string::npos, run.output.find("警告：合并结果校验失败")) << run.output;
          EXPECT_NE(std::string::npos, run.output.find(append ? "- 二次合并失败！" : "- 合并失败！")) << run.output;
          for (const std::string& source : sources) EXPECT_TRUE(Exists(source)) << source;
          if (append) {
            EXPECT_EQ(before, ReadFile(Day(type)));
          } else {
            EXPECT_FALSE(Exists(Day(type)));
          }
        }
      }
    }
  }
}

TEST_F(WholeDay, ADayFileCutShortOnDiskIsNoBaseForAnAppend) {
  Segment("20240718070000");
  Segment("20240718071000");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  Cut(Day(), 0.5);
  const std::string cutDay = ReadFile(Day());
  const std::string later = Segment("20240718080000");
  const int packets = ProbeVideoPackets(later);
  const RunResult run = Tool({"-d"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("警告：已有的合并文件已损坏（")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("新的录像写入下一个文件：" + Day() + "\n")) << run.output;
  EXPECT_EQ(cutDay, ReadFile(Day()));
  EXPECT_EQ(packets, ProbeVideoPackets(Out("2024-07/18 (2).mkv")));
  EXPECT_FALSE(Exists(later));
}

TEST_F(WholeDay, ASegmentCutShortInsideIsMergedForWhatItHoldsAndItsOriginalKept) {
  // An MP4 whose index is in front, and whose data ends at 95 %: the index promises 6 s.
  const std::string first = Segment("20240718080000");
  const std::string cut = Rec(DateName("20240718081000"));
  Rewrite(MakeSegments(scratch_ / "model", "h264-aac", {"six.mp4"}, 6)[0], {"-movflags", "faststart"}, cut);
  Cut(cut, 0.95);
  WrittenAgo(cut, kAtRest);  // a damaged file, not an upload at work
  const std::string last = Segment("20240718082000");
  const int heldPackets = ProbeVideoPackets(cut);
  const int packets = ProbeVideoPackets(first) + heldPackets + ProbeVideoPackets(last);
  const std::string warning = "警告：文件不完整（";

  const RunResult dry = Tool({"-n", "-d"});
  ASSERT_EQ(0, dry.exitCode) << dry.output;
  EXPECT_NE(std::string::npos, dry.output.find(warning)) << dry.output;
  EXPECT_NE(std::string::npos, dry.output.find("  - 将重命名：" + cut + "\n")) << dry.output;
  EXPECT_NE(std::string::npos, dry.output.find("  - 将删除：" + first + "\n")) << dry.output;
  EXPECT_TRUE(Exists(cut));

  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(warning)) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("原文件将保留：" + cut + "\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("  - 文件不完整，原文件保留为：" + cut + ".old\n")) << run.output;
  EXPECT_EQ(packets, ProbeVideoPackets(Day()));  // the cut frame comes along as it is
  EXPECT_TRUE(Exists(cut + ".old"));
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(last));
  // Nothing sticks: the next night merges its own recording and leaves the kept one alone.
  const std::string next = Segment("20240718090000");
  const RunResult again = Tool({"-d"});
  EXPECT_EQ(0, again.exitCode) << again.output;
  EXPECT_EQ(packets + ProbeVideoPackets(MakeSegments(scratch_ / "model", "h264-aac", {"two.mp4"})[0]),
            ProbeVideoPackets(Day()));
  EXPECT_TRUE(Exists(cut + ".old"));
}

TEST_F(WholeDay, ARecordingInFragmentsChangedOfLateIsLeftForALaterRun) {
  // Written in fragments and changed a moment ago, by a writer this machine cannot see (a
  // camera writing to a share): the next fragment may be on its way.
  const std::string done = Segment("20240718080000");
  const std::string live = Rec(DateName("20240718081000"));
  Rewrite(MakeSegments(scratch_ / "model", "h264-aac", {"a.mp4"})[0], {"-movflags", "frag_keyframe+empty_moov"}, live);
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("提示：文件不完整（分段写入的 MP4），最近 300 秒内有改动，可能仍在写入，留待以后合并：" +
                            live + "\n"))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("1 个视频仍在写入，留待以后合并")) << run.output;
  EXPECT_TRUE(Exists(live));
  EXPECT_FALSE(Exists(done));
  EXPECT_EQ(ProbeVideoPackets(Day()), ProbeVideoPackets(MakeSegments(scratch_ / "model", "h264-aac", {"b.mp4"})[0]));

  // Once the recorder has stopped writing it, it is merged like any other.
  WrittenAgo(live, kAtRest);
  const int livePackets = ProbeVideoPackets(live);
  const int dayPackets = ProbeVideoPackets(Day());
  const RunResult later = Tool({"-d"});
  ASSERT_EQ(0, later.exitCode) << later.output;
  EXPECT_EQ(std::string::npos, later.output.find("留待以后合并")) << later.output;
  EXPECT_FALSE(Exists(live));
  EXPECT_EQ(dayPackets + livePackets, ProbeVideoPackets(Day()));
}

}  // namespace
}  // namespace sequelle::testing
