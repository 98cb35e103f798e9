// What an unattended nightly run needs: exit statuses that tell a good night from a bad one, a
// dry run that changes nothing, a word about a folder that is not there, and a last line that
// sums the run up.
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/size_text.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

class NightlyUse : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  // Names, sizes and modification times of everything below the scratch folder.
  std::string Tree() {
    // The argument after the sh script becomes its $0, so the folder's path needs no quoting
    // inside the script. The listing also holds each entry's mode, and it is sorted because find
    // promises no order. Contents are not read: a change that kept size and time would go unseen.
    return RunHost({"sh", "-c", "cd \"$0\" && find . -printf '%p %s %T@ %m\\n' | sort", HostPath(scratch_.path())})
        .output;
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
    // Last in the struct and false by default, so that only the row that needs it has to name it.
    bool argsLast = false;  // the options come after the paths
  } rows[] = {
      {"every day merged", {}, "", false, false, 0},
      {"one day failed", {}, "if grep -q 20240719 \"$LIST\"; then exit 1; fi", false, false, 1},
      {"a source that could not be renamed", {}, "", true, false, 1},
      {"ffmpeg missing", {}, "", false, true, 1},
      {"a bad -t value", {"-t", "avi"}, "", false, false, 2},
      {"an option without its value", {"-f"}, "", false, false, 2, true},
      {"a mistyped option", {"--dry-run"}, "", false, false, 2},
      {"a named folder that is not there (an unmounted share)", {"/nonexistent/nas/cam3"}, "", false, false, 1},
      {"interrupted", {}, "kill -TERM $PPID; exec sleep 60", false, false, 143},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.status == 143 && !HasPosixSignals()) {
      SkipRow(row.name, "no program here is ended by a signal");
      continue;
    }
    // A fresh folder for each row, so that day files and renamed sources of one row cannot change
    // the next row's status.
    TempFolder scratch;
    FakeFfmpeg ffmpeg(scratch, row.behaviour + "\n");
    // Two days with one recording each: the row that fails on 20240719 still has the 18th to
    // merge, and one bad day must be enough for status 1.
    WriteSegment(scratch / ("rec/" + DateName("20240718080000")));
    WriteSegment(scratch / ("rec/" + DateName("20240719080000")));
    if (row.takenOldName) WriteFile(scratch / ("rec/" + DateName("20240718080000") + ".old"), "taken");
    // Held in an optional because only one row changes PATH. It is declared after `ffmpeg` and so
    // is destroyed before it at the end of the row.
    std::optional<ScopedEnv> noFfmpeg;
    if (row.ffmpegMissing) noFfmpeg.emplace("PATH", scratch / "empty");
    std::vector<std::string> args = {"-o", scratch / "out", scratch / "rec"};
    // An option without its value has to stand at the very end; anywhere else the argument after
    // it could be taken for the value.
    args.insert(row.argsLast ? args.end() : args.begin(), row.args.begin(), row.args.end());
    const RunResult run = RunTool(args);
    EXPECT_EQ(row.status, run.exitCode) << run.output;
  }
  // Nothing to merge is a good night, but a named folder without any recording is not.
  TempFolder empty;
  // Set up in the same folder that is named as a source below, which still counts as having no
  // recordings.
  FakeFfmpeg ffmpeg(empty);
  EXPECT_EQ(0, RunTool({"-o", empty / "out"}).exitCode) << "nothing named, nothing to merge";
  EXPECT_EQ(1, RunTool({"-o", empty / "out", empty.path()}).exitCode) << "a named folder without recordings";
}

TEST_F(NightlyUse, AFolderThatIsNotThereIsNamedInAWarningAndTheNightIsNoGoodOne) {
  FakeFfmpeg ffmpeg(scratch_);
  const std::string source = ShortSegment("20240718080000");
  // The order matters: the pass with the real folder merges and renames the only source, so the
  // pass without it still finds `source` gone at the end.
  for (const bool otherFolder : {true, false}) {
    SCOPED_TRACE(otherFolder ? "beside a folder that is there" : "alone");
    // The missing path comes before the real one, so the run has to go on past it to reach the
    // recording.
    std::vector<std::string> args = {"-o", Out(), scratch_ / "rce"};
    if (otherFolder) args.push_back(Rec());
    const RunResult run = RunTool(args);
    // The missing path alone makes the night a bad one, even in the pass where the day is merged.
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("正在搜索文件和目录...\n警告：找不到文件或文件夹，已跳过：" + scratch_ / "rce" +
                              "\n搜索到了 " + (otherFolder ? "1" : "0") + " 个文件"))
        << run.output;
    EXPECT_NE(std::string::npos, run.output.find(std::string("=> 本次合并：成功 ") + (otherFolder ? "1" : "0") +
                                                 " 天，失败 0 天，1 个指定的路径不存在，"))
        << run.output;
    EXPECT_FALSE(Exists(source));  // the folder that is there was merged
  }
}

TEST_F(NightlyUse, HelpVersionAndMistypedOptionsDoNothingElse) {
  FakeFfmpeg ffmpeg(scratch_);
  // A real recording is in place, so a run that went on after the option would have something to
  // merge and would change the tree.
  ShortSegment("20240718080000");
  WriteSegment(scratch_ / ("-x/" + DateName("20240718090000")));
  const std::string banner = "Sequelle by Tobren build20240718\r\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string printed;  // all that is printed, or its start when `whole` is false
    bool whole;
  } rows[] = {
      {{"-h"}, 0, banner, false},
      {{"--help", "-d"}, 0, banner, false},
      {{"-q", "-h"}, 0, banner, false},
      {{"--version"}, 0, std::string("sequelle ") + SEQUELLE_VERSION + "\n", true},
      {{"--dry-run"}, 2, banner, false},
      {{"-D"}, 2, banner, false},
      {{"-dv"}, 2, banner, false},
      {{"-o=out"}, 2, banner, false},
      {{"--fix"}, 2, banner, false},
      {{"-q", "-N"}, 2, "错误：没有 -N 这个选项，也没有叫这个名字的文件或文件夹。可用的选项见 -h。\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const std::string before = Tree();
    // The paths are relative to the scratch folder, in which the tool is started below. The row's
    // options go between the output folder and the source, so "rec" is a valid source in each row.
    std::vector<std::string> args = {"-o", "out"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("rec");
    const RunResult run = RunTool(args, scratch_.path());
    EXPECT_EQ(row.status, run.exitCode) << run.output;
    // Exact comparison is for the version line and for the quiet error, where even the banner
    // would be too much. The other rows print a longer text, of which only the start is fixed.
    if (row.whole) {
      EXPECT_EQ(row.printed, run.output);
    } else {
      EXPECT_TRUE(run.output.starts_with(row.printed)) << run.output;
    }
    if (row.status == 2) {
      // In the rows with status 2 the mistaken option is the last one, so back() is the name the
      // message must give: for "-q -N" it is "-N".
      EXPECT_NE(std::string::npos, run.output.find("错误：没有 " + row.args.back() + " 这个选项")) << run.output;
    } else {
      EXPECT_EQ(std::string::npos, run.output.find("错误：")) << run.output;
    }
    EXPECT_EQ(std::string::npos, run.output.find("正在搜索")) << run.output;
    EXPECT_EQ(0, ffmpeg.Runs());
    EXPECT_EQ(before, Tree());
  }
  // A folder whose name begins with "-" is still a folder.
  const RunResult run = RunTool({"-o", "out", "-x", "rec"}, scratch_.path());
  EXPECT_EQ(0, run.exitCode) << run.output;
  // One recording from "-x" and one from "rec": with a count of 1 the dash folder would have been
  // passed over.
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 2 个文件")) << run.output;
}

TEST_F(NightlyUse, AQuietRunShowsNoBannerNoProgressAndNoFileLinesButItsResults) {
  // The stand-in reports progress as ffmpeg does: lines ended by a bare carriage return.
  FakeFfmpeg ffmpeg(scratch_,
                    "printf 'frame=    1 fps=0.0 q=-1.0 size=       1kB time=00:00:00.12 bitrate=  51.6kbits/s "
                    "speed=N/A    \\r' >&2; printf 'video:87kB audio:13kB subtitle:0kB other streams:0kB global "
                    "headers:0kB muxing overhead: 1.6%%\\n' >&2\n");
  ShortSegment("20240718080000");
  ShortSegment("20240718081000");
  // Makes one source fail to be renamed after its merge, to show that a quiet run still tells of
  // trouble.
  WriteFile(Rec(DateName("20240718090000") + ".old"), "taken");  // cannot be renamed
  ShortSegment("20240718090000");
  // A dry run leaves the recordings for the quiet run, and it proves that the banner text searched
  // for below is what the tool really prints.
  const RunResult loud = Tool({"-n"});
  ASSERT_NE(std::string::npos, loud.output.find("Sequelle by Tobren")) << loud.output;
  const RunResult run = Tool({"-q"});
  EXPECT_EQ(1, run.exitCode) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find('\r')) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find('\x1b')) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Sequelle by Tobren")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("  [00001]")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("  - 重命名：")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("正在搜索")) << run.output;
  // The header must be the very first output, and the success line must follow the count of 3 with
  // no list of files between them.
  EXPECT_TRUE(
      run.output.starts_with("=> 初次合并，目标路径：" + Out("2024-07/18.mkv") + "\n=> 包含 3 视频：\n- 合并成功！\n"))
      << run.output;
  // With the lines for single files left out, the failed rename shows up as a count in the
  // summary.
  EXPECT_NE(std::string::npos,
            run.output.find("\n- 操作完成！\n=> 本次合并：成功 1 天，失败 0 天，1 个源文件未能删除或重命名，"))
      << run.output;
}

TEST_F(NightlyUse, TheLastLineSumsUpTheRun) {
  FakeFfmpeg ffmpeg(scratch_, "if grep -q 20240719 \"$LIST\"; then exit 1; fi\n");
  // The two recordings of the 18th leave one gap between them and are the 2 videos counted. The
  // 19th fails, so its recording counts only towards the failed day.
  ShortSegment("20240718080000");
  ShortSegment("20240718081000");
  ShortSegment("20240719080000");
  const RunResult run = Tool({});
  EXPECT_EQ(1, run.exitCode);
  // Taken from the finished day file, because the summary must give the size written and not the
  // size of the sources.
  const std::uintmax_t size = std::filesystem::file_size(FsPath(Out("2024-07/18.mkv")));
  const std::string line = "\n=> 本次合并：成功 1 天，失败 1 天，1 处录像缺口，共合并 2 个视频，写入 " +
                           TobrenValueExtension::ToSizeDescription(static_cast<double>(size), 2) + "，耗时 ";
  const size_t at = run.output.find(line);
  ASSERT_NE(std::string::npos, at) << run.output;
  // The first newline after the matched text must be the output's last character, so nothing can
  // follow the summary.
  EXPECT_EQ(run.output.size() - 1, run.output.find('\n', at + line.size())) << "not the last line";
  EXPECT_TRUE(run.output.ends_with("ms\n") || run.output.ends_with("s\n")) << run.output;
}

TEST_F(NightlyUse, ADryRunOfPruningNamesWhatWouldGoEvenWhenQuietAndChangesNothing) {
  const std::vector<std::string> sources = {ShortSegment("20240718080000"), ShortSegment("20240718081000")};
  ASSERT_EQ(0, Tool({}).exitCode);
  ShortSegment("20240719080000");  // and a day to merge
  const std::string before = Tree();
  // With 0 days, copies renamed a moment ago are already old enough.
  const RunResult run = Tool({"-n", "-q", "--prune-old", "0"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(before, Tree());
  EXPECT_NE(std::string::npos, run.output.find("=> 试运行：将清理 0 天以前的、已完整合并的旧文件（.old）\n"))
      << run.output;
  for (const std::string& source : sources) {
    EXPECT_NE(std::string::npos, run.output.find("  - 将清理：" + source + ".old\n")) << run.output;
  }
  // Doubling the first copy's size works only while both segments come out equally large; a
  // different length for one of them would break this.
  const std::string size =
      TobrenValueExtension::ToSizeDescription(static_cast<double>(2 * ReadFile(sources[0] + ".old").size()), 2);
  EXPECT_NE(std::string::npos, run.output.find("- 将清理 2 个旧文件，释放 " + size + "\n")) << run.output;
}

TEST_F(NightlyUse, ADryRunShowsThePlanAndChangesNothing) {
  const std::vector<std::string> day18 =
      MakeSegments(Rec(), "h264-aac", {DateName("20240718080000"), DateName("20240718081000")});
  const std::string day19 = MakeSegments(Rec(), "h264-aac", {DateName("20240719080000")})[0];
  const std::string broken = MakeSegments(Rec(), "garbage", {DateName("20240719081000")})[0];
  // The change from H.264 to H.265 within the 19th cannot go into the same file, hence the planned
  // "19 (2).mkv".
  const std::string h265 = MakeSegments(Rec(), "h265-aac", {DateName("20240719090000")})[0];
  // A day file that already exists turns the plan for the 18th from creating into appending.
  MakeSegments(Out("2024-07"), "h264-aac", {"18.mkv"});
  const std::string before = Tree();
  const RunResult run = Tool({"-n", "-d", "-fix"});
  // The unreadable segment does not make a dry run fail; the plan only notes it and leaves the
  // verdict to ffmpeg.
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(before, Tree());
  const std::string text = run.output;
  EXPECT_NE(std::string::npos, text.find("提示：试运行，只显示将要进行的操作，不会改动任何文件\n")) << text;
  EXPECT_NE(std::string::npos, text.find("- 将追加到已有的合并文件：" + Out("2024-07/18.mkv") + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("- 将新建合并文件：" + Out("2024-07/19.mkv") + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("- 将新建合并文件：" + Out("2024-07/19 (2).mkv") + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  - 无法读取，合并时由 ffmpeg 判断：" + broken + "\n")) << text;
  // With -d each source is listed in its group and again as to be deleted, the unreadable one
  // included.
  for (const std::string& source : {day18[0], day18[1], day19, broken, h265}) {
    EXPECT_NE(std::string::npos, text.find("] " + source + "\n")) << source;
    EXPECT_NE(std::string::npos, text.find("  - 将删除：" + source + "\n")) << source;
  }
  // Lines that report finished work must not appear, since nothing was merged.
  EXPECT_EQ(std::string::npos, text.find("- 合并成功！"));
  EXPECT_EQ(std::string::npos, text.find("=> 本次合并："));
}

}  // namespace
}  // namespace sequelle::testing
