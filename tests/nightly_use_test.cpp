// What an unattended nightly run needs: exit statuses that tell a good night from a bad one, a
// dry run that changes nothing, a word about a folder that is not there, and a last line that
// sums the run up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers/size_text.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

class NightlyUse : public RecordingsTest {
 protected:
  // Names, sizes and modification times of everything below the scratch folder.
  std::string Tree() {
    return RunProgram({"sh", "-c", "cd \"$0\" && find . -printf '%p %s %T@ %m\\n' | sort", scratch_.path()}).output;
  }
};

TEST_F(NightlyUse, TheExitStatusTellsAGoodNightFromABadOne) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string behaviour;      // of the stand-in ffmpeg's merges
    bool takenOldName = false;  // a source's ".old" name is taken
    bool ffmpegMissing = false;
    int status;
    bool argsLast = false;  // the options come after the paths
  } rows[] = {
      {"every day merged", {}, "", false, false, 0},
      {"one day failed", {}, "if grep -q 20240719 \"$LIST\"; then exit 1; fi", false, false, 1},
      {"a source that could not be renamed", {}, "", true, false, 1},
      {"ffmpeg missing", {}, "", false, true, 1},
      {"a bad -t value", {"-t", "avi"}, "", false, false, 2},
      {"an option without its value", {"-f"}, "", false, false, 2, true},
      {"interrupted", {}, "kill -TERM $PPID; exec sleep 60", false, false, 143},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder scratch;
    FakeFfmpeg ffmpeg(scratch, row.behaviour + "\n");
    WriteFile(scratch / ("rec/" + DateName("20240718080000")), "a");
    WriteFile(scratch / ("rec/" + DateName("20240719080000")), "b");
    if (row.takenOldName) WriteFile(scratch / ("rec/" + DateName("20240718080000") + ".old"), "taken");
    std::optional<ScopedEnv> noFfmpeg;
    if (row.ffmpegMissing) noFfmpeg.emplace("PATH", scratch / "empty");
    std::vector<std::string> args = {"-o", scratch / "out", scratch / "rec"};
    args.insert(row.argsLast ? args.end() : args.begin(), row.args.begin(), row.args.end());
    const RunResult run = RunTool(args);
    EXPECT_EQ(row.status, run.exitCode) << run.output;
  }
  TempFolder empty;
  FakeFfmpeg ffmpeg(empty);
  EXPECT_EQ(0, RunTool({"-o", empty / "out", empty.path()}).exitCode) << "nothing to merge";
}

TEST_F(NightlyUse, AFolderThatIsNotThereIsNamedInAWarning) {
  FakeFfmpeg ffmpeg(scratch_);
  TextSegment("20240718080000");
  const RunResult run = RunTool({"-o", Out(), scratch_ / "rce", Rec()});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("正在搜索文件和目录...\n警告：找不到文件或文件夹，已跳过：" +
                                               scratch_ / "rce" + "\n搜索到了 1 个文件"))
      << run.output;
}

TEST_F(NightlyUse, TheLastLineSumsUpTheRun) {
  FakeFfmpeg ffmpeg(scratch_, "if grep -q 20240719 \"$LIST\"; then exit 1; fi\n");
  TextSegment("20240718080000");
  TextSegment("20240718081000");
  TextSegment("20240719080000");
  const RunResult run = Tool({});
  EXPECT_EQ(1, run.exitCode);
  struct stat info {};
  ASSERT_EQ(0, ::stat((Out() + "/2024-07/18.mkv").c_str(), &info));
  const std::string line = "\n=> 本次合并：成功 1 天，失败 1 天，共合并 2 个视频，写入 " +
                           TobrenValueExtension::ToSizeDescription(static_cast<double>(info.st_size), 2) + "，耗时 ";
  const size_t at = run.output.find(line);
  ASSERT_NE(std::string::npos, at) << run.output;
  EXPECT_EQ(run.output.size() - 1, run.output.find('\n', at + line.size())) << "not the last line";
  EXPECT_TRUE(run.output.ends_with("ms\n") || run.output.ends_with("s\n")) << run.output;
}

TEST_F(NightlyUse, ADryRunShowsThePlanAndChangesNothing) {
  if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  const std::vector<std::string> day18 =
      MakeSegments(Rec(), "h264-aac", {DateName("20240718080000"), DateName("20240718081000")});
  const std::string day19 = MakeSegments(Rec(), "h264-aac", {DateName("20240719080000")})[0];
  const std::string broken = MakeSegments(Rec(), "garbage", {DateName("20240719081000")})[0];
  const std::string h265 = MakeSegments(Rec(), "h265-aac", {DateName("20240719090000")})[0];
  MakeSegments(Out() + "/2024-07", "h264-aac", {"18.mkv"});
  const std::string before = Tree();
  const RunResult run = Tool({"-n", "-d", "-fix"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(before, Tree());
  const std::string text = run.output;
  EXPECT_NE(std::string::npos, text.find("提示：试运行，只显示将要进行的操作，不会改动任何文件\n")) << text;
  EXPECT_NE(std::string::npos, text.find("- 将追加到已有的合并文件：" + Out() + "/2024-07/18.mkv\n")) << text;
  EXPECT_NE(std::string::npos, text.find("- 将新建合并文件：" + Out() + "/2024-07/19.mkv\n")) << text;
  EXPECT_NE(std::string::npos, text.find("- 将新建合并文件：" + Out() + "/2024-07/19 (2).mkv\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  - 无法读取，合并时由 ffmpeg 判断：" + broken + "\n")) << text;
  for (const std::string& source : {day18[0], day18[1], day19, broken, h265}) {
    EXPECT_NE(std::string::npos, text.find("] " + source + "\n")) << source;
    EXPECT_NE(std::string::npos, text.find("  - 将删除：" + source + "\n")) << source;
  }
  EXPECT_EQ(std::string::npos, text.find("- 合并成功！"));
  EXPECT_EQ(std::string::npos, text.find("=> 本次合并："));
}

}  // namespace
}  // namespace sequelle::testing
