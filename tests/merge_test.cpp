// Whole runs of the built tool on segments made with real ffmpeg, checked with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_io.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

// Runs the built tool end to end and judges it by exit code, printed text and what is left on
// disk. A test first lays recordings in Rec(), named by their start time, then calls Tool and
// inspects Out() and the sources. Where Tool is called twice the order matters, because the first
// run's day file and its renamed or deleted sources are what the second run meets. Expected
// lengths are the number of segments times their seconds, within kTolerance.
class Merge : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  // The paths come back in the order of `starts`, not in time order, so a test can pass a later
  // start first and still know which path is which.
  std::vector<std::string> Segments(const std::vector<std::string>& starts, const std::string& kind = "h264-aac",
                                    double seconds = 2) {
    std::vector<std::string> names;
    for (const std::string& start : starts) names.push_back(DateName(start));
    return MakeSegments(Rec(), kind, names, seconds);
  }
};

// ffmpeg's AAC encoder adds 0.128 s of priming to each merged part.
constexpr double kTolerance = 0.4;

TEST_F(Merge, JoinsTwoDaysRenamesTheSourcesAndASecondRunFindsNothing) {
  const std::vector<std::string> day18 = Segments({"20240718080000", "20240718081000", "20240718082000"});
  // Given latest first, so day19[1] is the 09:00 recording and must be merged before day19[0]. Two
  // segments of 3 s make the same 6 s as the three of 2 s above.
  const std::vector<std::string> day19 = Segments({"20240719230000", "20240719090000"}, "h264-aac", 3);
  const RunResult run = Tool({});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NEAR(6.0, ProbeSeconds(Out("2024-07/18.mkv")), kTolerance);
  EXPECT_NEAR(6.0, ProbeSeconds(Out("2024-07/19.mkv")), kTolerance);
  EXPECT_EQ("matroska,webm", ProbeFormat(Out("2024-07/18.mkv")));
  // The exact listing also proves that no temporary file stays beside the day files.
  EXPECT_EQ((std::vector<std::string>{"18.mkv", "19.mkv"}), ListFolder(Out("2024-07")));
  for (const std::string& source : day18) EXPECT_TRUE(Exists(source + ".old")) << source;
  // Sources are renamed in merge order: by start time within the day.
  const size_t first = run.output.find("  - 重命名：" + day19[1] + "\n");
  const size_t second = run.output.find("  - 重命名：" + day19[0] + "\n");
  // npos is the largest size_t, so a missing first line fails here, but a missing second line
  // would pass; the next check catches that.
  EXPECT_LT(first, second);
  EXPECT_NE(std::string::npos, second);
  EXPECT_EQ(2, CountOccurrences(run.output, "- 操作完成！"));
  EXPECT_EQ(2, CountOccurrences(run.output, "编码结果 => 视频大小:"));

  // A night with no new recording in a named folder is news: the folder is named, and the run
  // is no good one.
  const RunResult again = Tool({});
  EXPECT_EQ(1, again.exitCode) << again.output;
  EXPECT_NE(std::string::npos, again.output.find("搜索到了 0 个文件"));
  EXPECT_NE(std::string::npos, again.output.find("警告：指定的文件夹中没有找到任何 MP4 文件（未挂载的共享，或摄像头没有录像？）：" +
                                                 Rec() + "\n"))
      << again.output;
  EXPECT_EQ(std::string::npos, again.output.find("请通过参数指定要合并的文件或文件夹！")) << again.output;
}

TEST_F(Merge, AppendsANewRunOfTheSameDayToTheExistingTarget) {
  Segments({"20240718080000", "20240718081000"});
  // Without -d the sources are renamed to ".old", which keeps them out of the next run's search.
  ASSERT_EQ(0, Tool({}).exitCode);
  // Each segment holds 2 s, so the one from 08:10:00 ends at 08:10:02 and the gap to 09:00:00 is
  // 49m58s. That gap lies between the old and the new recordings, so it can only be reported if
  // the times already in the day file are known.
  const std::vector<std::string> later = Segments({"20240718090000", "20240718091000", "20240718092000"});
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("- 合并成功！\n- 已存在原始合并文件，二次合并！\n"));
  // The day file's gaps after the append: what it held before and what came now.
  EXPECT_NE(
      std::string::npos,
      run.output.find("- 二次合并完成！\n- 录像缺口：2024-07-18 08:00:02 至 08:10:00（9m58s），2024-07-18 08:10:02 至 "
                      "09:00:00（49m58s），2024-07-18 09:00:02 至 09:10:00（9m58s），2024-07-18 09:10:02 至 "
                      "09:20:00（9m58s）\n- 正在删除源文件\n"))
      << run.output;
  // Two old and three new segments of 2 s each.
  EXPECT_NEAR(10.0, ProbeSeconds(Out("2024-07/18.mkv")), kTolerance);
  EXPECT_EQ((std::vector<std::string>{"18.mkv"}), ListFolder(Out("2024-07")));
  for (const std::string& source : later) {
    EXPECT_FALSE(Exists(source));
    EXPECT_NE(std::string::npos, run.output.find("  - 已删除：" + source + "\n"));
  }
}

TEST_F(Merge, MonthModeWithMp4Output) {
  // Both July days go into one file of 2 x 2 s, which lies directly in the output folder and not
  // in a month folder.
  Segments({"20240701080000", "20240718080000"});
  Segments({"20240801080000"});
  const RunResult run = Tool({"-gm", "-t", "mp4"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  // ffprobe names this container by a comma-separated list of formats, so only a part of it is
  // matched.
  EXPECT_NE(std::string::npos, ProbeFormat(Out("2024-07.mp4")).find("mp4"));
  EXPECT_NEAR(4.0, ProbeSeconds(Out("2024-07.mp4")), kTolerance);
  EXPECT_NEAR(2.0, ProbeSeconds(Out("2024-08.mp4")), kTolerance);
}

TEST_F(Merge, AFailedGroupLeavesNoTemporaryFileAndItsSourcesUntouched) {
  // Day 18: the broken segment first (ffmpeg fails at once). Day 19: in the middle (ffmpeg
  // stops reading there and still exits with 0). Day 20 is healthy.
  const std::vector<std::string> day18 = MakeSegments(Rec(), "garbage", {DateName("20240718080000")});
  Segments({"20240718081000"});
  Segments({"20240719080000", "20240719082000"});
  MakeSegments(Rec(), "garbage", {DateName("20240719081000")});
  Segments({"20240720080000"});
  const RunResult run = Tool({});
  ASSERT_EQ(1, run.exitCode) << run.output;
  EXPECT_EQ(2, CountOccurrences(run.output, "- 合并失败！")) << run.output;
  // Day 19 must report the cause too, although ffmpeg's exit status alone would pass for success
  // there.
  EXPECT_EQ(2, CountOccurrences(run.output, ": moov_atom_not_found\n"));
  EXPECT_EQ((std::vector<std::string>{"20.mkv"}), ListFolder(Out("2024-07")));
  int renamed = 0;
  for (const std::string& name : ListFolder(Rec())) renamed += name.ends_with(".old") ? 1 : 0;
  // Of the six sources only day 20's is renamed; the healthy segments of the two failed days keep
  // their names as well.
  EXPECT_EQ(1, renamed);
}

TEST_F(Merge, AFailedSecondMergeKeepsTheOldTargetAndTheNewMerge) {
  Segments({"20240718070000"});
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  const std::string before = ReadFile(Out("2024-07/18.mkv"));
  const std::vector<std::string> sources = Segments({"20240718080000", "20240718081000"});
  // The new part merges; joining it to the old day file fails.
  TempFolder fake;
  // The script fails only when RUN is 2; otherwise exec hands the arguments to the real ffmpeg,
  // whose exit status becomes its own.
  FakeFfmpeg ffmpeg(fake, "if [[ $RUN == 2 ]]; then exit 1; fi\nexec /usr/bin/ffmpeg \"$@\"\n");
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(1, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("- 二次合并失败！\n"));
  EXPECT_EQ(before, ReadFile(Out("2024-07/18.mkv")));
  // The finished merge of the two new segments, 2 x 2 s, is kept beside the untouched day file;
  // only the half-made join (.swp) is removed.
  EXPECT_NEAR(4.0, ProbeSeconds(Out("2024-07/18.mkv.tmp")), kTolerance);
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv.tmp.swp")));
  // -d deletes sources only once their video is in the day file, so a failed join must spare them.
  for (const std::string& source : sources) EXPECT_TRUE(Exists(source));
}

TEST_F(Merge, TheUnfinishedFilesOfARunThatDiedAreReplaced) {
  WriteFile(Out("2024-07/18.mkv.tmp"), "left by a run that was killed");
  WriteFile(Out("2024-07/18.mkv.tmp.swp"), "left by a run that was killed");
  Segments({"20240718080000", "20240718081000"});
  const RunResult run = Tool({});
  ASSERT_EQ(0, run.exitCode) << run.output;
  // A length of 4 s shows that real video took the place of the leftover text.
  EXPECT_NEAR(4.0, ProbeSeconds(Out("2024-07/18.mkv")), kTolerance);
  EXPECT_EQ((std::vector<std::string>{"18.mkv"}), ListFolder(Out("2024-07")));
}

TEST_F(Merge, ABlockedTargetFolderPassesOverItsGroup) {
  // A regular file under the month folder's name makes creating that folder fail, for July only.
  WriteFile(Out("2024-07"), "a file in the folder's place");
  const std::vector<std::string> july = Segments({"20240718080000"});
  Segments({"20240801080000"});
  const RunResult run = Tool({});
  ASSERT_EQ(1, run.exitCode) << run.output;
  // The group is printed as its packed date: the year from bit 9 up, the month from bit 5 and the
  // day in the low five bits, so 2024-07-18 gives 1036530.
  EXPECT_NE(std::string::npos, run.output.find(std::to_string((2024 << 9) | (7 << 5) | 18) + " => 创建文件夹失败："))
      << run.output;
  EXPECT_TRUE(Exists(july[0]));
  EXPECT_TRUE(Exists(Out("2024-08/01.mkv")));
}

TEST_F(Merge, ASourceWhoseOldNameIsTakenStaysUnderItsName) {
  const std::vector<std::string> sources = Segments({"20240718080000", "20240718081000"});
  WriteFile(sources[0] + ".old", "an older file");
  const RunResult run = Tool({});
  ASSERT_EQ(1, run.exitCode) << run.output;
  // The rename is announced before it is tried, so the error follows directly on the line for the
  // same source.
  EXPECT_NE(std::string::npos, run.output.find("  - 重命名：" + sources[0] + "\n  - 无法操作：" + sources[0] + " -> "));
  EXPECT_TRUE(Exists(sources[0]));
  EXPECT_EQ("an older file", ReadFile(sources[0] + ".old"));
  EXPECT_TRUE(Exists(sources[1] + ".old"));
}

TEST_F(Merge, VerboseShowsFfmpegsOwnLines) {
  Segments({"20240718080000"});
  const RunResult run = Tool({"-v"});
  EXPECT_NE(std::string::npos, run.output.find("\nStream mapping:\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\nvideo:"));
  // With -v the raw "video:" line is shown in place of the tool's own summary of it.
  EXPECT_EQ(0, CountOccurrences(run.output, "编码结果"));
}

TEST_F(Merge, ARefusedWriteProbeEndsTheRunAtOnce) {
  Segments({"20240718080000"});
  const std::vector<std::string> later = Segments({"20240719080000"});
  // A directory under the temporary file's name blocks the file itself, while the month folder
  // above it exists and is usable.
  std::filesystem::create_directories(FsPath(Out("2024-07/18.mkv.tmp")));  // nothing can be created there
  const RunResult run = Tool({});
  EXPECT_EQ(1, run.exitCode);
  // Nothing may follow the error, not even a closing summary. Unlike a failed merge, this stops
  // the run before the healthy 19th is tried.
  EXPECT_TRUE(run.output.ends_with("- 错误：创建文件权限被拒绝！\n")) << run.output;
  EXPECT_TRUE(Exists(later[0]));
  EXPECT_FALSE(Exists(Out("2024-07/19.mkv")));
}

}  // namespace
}  // namespace sequelle::testing
