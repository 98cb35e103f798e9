// The run from start to plan, with a stand-in ffmpeg: checks, options and what the plan prints.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

// Matched as the very end of the output, line feed included. Only the file name varies with the
// platform.
const std::string kFfmpegMissing =
    "错误：未检测到 ffempg。本程序依赖ffmpeg。请确保相关软件包已安装，或当前目录下存在 " + ExecutableName("ffmpeg") +
    " 且可正常执行。\n";

// A run without inputs counts as an orderly end: the tool still searches, finds 0 files, asks for
// some and exits with 0.
TEST(RunControl, TheBannerComesFirstAndEveryOrderlyEndExitsWithZero) {
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  const RunResult none = RunTool({});
  EXPECT_EQ(0, none.exitCode);
  // The banner line ends in CR LF while later lines end in LF alone, so the output has to be
  // captured byte for byte for these checks to hold.
  EXPECT_TRUE(none.output.starts_with("Sequelle by Tobren build20240718\r\n"));
  EXPECT_TRUE(none.output.find("注意：\r\n") != std::string::npos);
  // The match starts in the middle of a line, at the closing bracket, so what the tool prints
  // inside the brackets is left open here.
  EXPECT_TRUE(
      none.output.ends_with("】，可以使用 -f 选项覆盖\r\n\n正在搜索文件和目录...\n搜索到了 0 个文件，正在预处理 "
                            "...\n请通过参数指定要合并的文件或文件夹！\n"));
  EXPECT_EQ(0, ffmpeg.Runs());  // only the -version check ran, which is not logged
}

// Wrong arguments exit with 2, which sets them apart from the 1 of a run that ffmpeg or the
// environment stops.
TEST(RunControl, ABadTypeOrAMissingValueStopsBeforeFfmpegIsRun) {
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  // The marker starts out empty and the script below writes "ran" into it. It is not cleared
  // between rows, so a start in one row also fails the rows after it.
  WriteFile(scratch / "ran", "");
  ffmpeg.SetBehaviour("");
  // "MKV" is refused although "mkv" is a valid type, so case counts. In {"x", "-o"} and {"-f"} the
  // option is the last argument and has nothing left to take as its value.
  const struct {
    std::vector<std::string> args;
    std::string last;
  } rows[] = {
      {{"-t", "avi", "-d", "x"}, "错误： -t 指定的格式需要为 mp4 或 mkv 其中之一。\n"},
      {{"-t", "MKV"}, "错误： -t 指定的格式需要为 mp4 或 mkv 其中之一。\n"},
      {{"x", "-o"}, "错误： -o 选项后面需要指定一个值。\n"},
      {{"-f"}, "错误： -f 选项后面需要指定一个值。\n"},
      {{"-o", "out\r\r", "x"}, "错误： -o 选项的值中含有换行符或回车符，无法使用。\n"},
      {{"-f", "yyyy\nMM", "x"}, "错误： -f 选项的值中含有换行符或回车符，无法使用。\n"},
      {{"--gap", "1.5", "x"}, "错误： --gap 选项的值需要是一个以秒计的非负整数，例如 --gap 60。\n"},
      {{"--show"}, "错误： --show 选项后面需要指定要查看的合并文件。\n"},
  };
  for (const auto& row : rows) {
    // The stand-in is replaced by one that fails loudly, so a started check would show.
    WriteProgram(ffmpeg.binFolder() + "/ffmpeg", "#!/bin/sh\necho ran > '" + HostPath(scratch / "ran") + "'\nexit 1\n");
    const RunResult run = RunTool(row.args);
    EXPECT_EQ(2, run.exitCode);
    // The CR LF, the empty line and the message are matched as one piece, so no search or plan
    // line can come between the banner and the error.
    EXPECT_TRUE(run.output.ends_with("\r\n\n" + row.last)) << run.output;
    EXPECT_EQ("", ReadFile(scratch / "ran"));
  }
}

// Three outcomes are told apart: no ffmpeg anywhere, one that is found but fails, and one that
// works. The last still ends with 1, so the messages decide, not the exit code.
TEST(RunControl, FfmpegThatCannotBeRunEndsTheRunWithItsMessage) {
  TempFolder scratch;
  // An ffmpeg that is found and does not run is named, with why, not reported missing.
  const struct {
    std::string name;
    std::string script;  // empty: no ffmpeg anywhere
    // True means that the ffmpeg check passes and neither ffmpeg message may appear.
    bool works;
    std::string why;  // in the message of one that is found and does not work
    bool withoutLibraries = false;  // a real ffmpeg whose DLLs are not there (Windows only)
  } rows[] = {{"missing", "", false, ""},
              {"fails", "#!/bin/sh\nexit 3\n", false, "（退出码 3）"},
              {"its DLLs missing", "", false, "（退出码 0xC0000135：找不到它需要的 DLL）", true},
              {"killed", "#!/bin/sh\nkill -9 $$\n", false, "（退出码 "},
              {"much output, exit 0",
               "#!/bin/sh\n/usr/bin/head -c 300000 /dev/zero >&2; /usr/bin/head -c 300000 /dev/zero\n", true, ""}};
  // The segments are found and read while ffmpeg is checked; what the plan says is not shown.
  // Nothing is merged: a text at rest (no writer to wait for) stands for a segment.
  WriteFile(scratch / "in/01_20240718000000_20240718000030.mp4", "not media");
  WrittenAgo(scratch / "in/01_20240718000000_20240718000030.mp4", kAtRest);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // `row` refers to the array element itself, so the subtraction gives its index, from bin-0 to
    // bin-4. With a folder of its own, no row can find the program an earlier one left.
    const std::string bin = scratch / ("bin-" + std::to_string(&row - rows));
    std::filesystem::create_directories(FsPath(bin));
    // The helper is called only for the row that asks for it. Where it cannot provide such a
    // program, the row is passed over and the others still run.
    if (row.withoutLibraries && !PutAProgramWithoutItsLibraries(bin + "/ffmpeg")) continue;
    if (!row.script.empty()) WriteProgram(bin + "/ffmpeg", row.script);
    // PATH holds this one folder, which is why the script with much output calls head by its full
    // path. The old value is back before the next row.
    ScopedEnv path("PATH", bin);  // the real ffmpeg is out of reach
    // The current folder is searched for ffmpeg too, so the run starts in the scratch folder,
    // which has none at its top.
    const RunResult run = RunTool({"-fix", "in"}, scratch.path());
    EXPECT_EQ(1, run.exitCode);  // also when ffmpeg works: -fix finds no untrunc
    // The search has nothing to show for itself when the run stops early: its heading must not
    // appear, even though a segment was there to find.
    EXPECT_EQ(std::string::npos, run.output.find("正在搜索文件和目录")) << run.output;
    EXPECT_TRUE(Exists(scratch / "in/01_20240718000000_20240718000030.mp4"));
    // The script writes 300000 bytes to each stream, more than the 64 KiB a Linux pipe usually
    // holds. A pipe left unread would block the script, and the check would never end.
    if (row.works) {
      EXPECT_FALSE(run.output.ends_with(kFfmpegMissing)) << run.output;
      EXPECT_EQ(std::string::npos, run.output.find("无法正常运行")) << run.output;
    } else if (row.script.empty() && !row.withoutLibraries) {
      EXPECT_TRUE(run.output.ends_with("\r\n\n" + kFfmpegMissing)) << run.output;
    } else {
      // For the killed row `why` stops after the opening of the exit code, so the number itself is
      // not pinned. The text between this part and the ending checked next is free.
      const std::string found = "\r\n\n错误：找到了 " + PathIn(bin, ExecutableName("ffmpeg")) + "，但它无法正常运行" + row.why;
      EXPECT_NE(std::string::npos, run.output.find(found)) << run.output;
      EXPECT_TRUE(run.output.ends_with("或补全它需要的文件（例如它旁边的 DLL）。\n")) << run.output;
    }
  }
}

TEST(RunControl, AnFfmpegInTheCurrentFolderIsFound) {
  TempFolder scratch;
  WriteProgram(scratch / "ffmpeg", "#!/bin/sh\nexit 0\n");
  // With a PATH that leads nowhere, the current folder is the only place left that this test
  // fills.
  ScopedEnv path("PATH", "/nonexistent");
  const RunResult run = RunProgram({ToolPath()}, scratch.path());
  EXPECT_EQ(0, run.exitCode);
  EXPECT_TRUE(run.output.ends_with("请通过参数指定要合并的文件或文件夹！\n")) << run.output;
}

// Each ffmpeg appends the name of its place to "ran", so the file tells which one was started and
// how often.
TEST(RunControl, AnFfmpegBesideTheToolComesBeforeOneInTheCurrentFolderAndThatBeforePath) {
  TempFolder scratch;
  // A copy of the tool in a folder of its own, and an ffmpeg in each place it looks.
  const std::string tool = scratch / ("app/" + ExecutableName("sequelle"));
  std::filesystem::create_directories(FsPath(scratch / "app"));
  // The tool is copied because an ffmpeg has to lie beside it, and the folder of the real one
  // should stay as it is.
  std::filesystem::copy_file(FsPath(ToolPath()), FsPath(tool));
  std::filesystem::permissions(FsPath(tool), std::filesystem::perms::owner_all);
  for (const std::string place : {"app", "here", "path"}) {
    WriteProgram(scratch / (place + "/ffmpeg"),
                 "#!/bin/sh\necho " + place + " >> '" + HostPath(scratch / "ran") + "'\nexit 0\n");
  }
  ScopedEnv path("PATH", PathWithFirst(scratch / "path"));
  // The places are listed in the expected order of search. Round one has all three and must give
  // "app", round two has lost that one and gives "here", and round three has only "path" left.
  for (const std::string place : {"app", "here", "path"}) {
    SCOPED_TRACE(place);
    // The scripts append, so without this the second round would read "app" and "here" together.
    WriteFile(scratch / "ran", "");
    const RunResult run = RunProgram({tool}, scratch / "here");
    EXPECT_EQ(0, run.exitCode) << run.output;
    // The exact match also shows that a single ffmpeg was started, and only once.
    EXPECT_EQ(place + "\n", ReadFile(scratch / "ran"));
    RemoveAll(scratch / (place + "/" + ExecutableName("ffmpeg")));  // the next place in line
  }
}

// The plans are made of real segments, which ffmpeg makes.
class Planning : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests below can rely on both
  // programs.
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
};

// Six files are found: five under rec and the .avi named directly. IMG_0001.mp4 has no date, which
// leaves five to merge: four on the 18th and one on the 19th.
TEST_F(Planning, DatesBothFormsInLocalTimeGroupsByDayAndListsTheFilesAsFound) {
  if (!CanSetTheToolsZone()) GTEST_SKIP() << "the tool's zone cannot be set here";
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  ScopedZone zone("UTC-8");                               // POSIX form of +08:00
  WriteSegment(scratch / "rec/00M10S_1721318400.mp4");    // 2024-07-19 00:00 at +8
  WriteSegment(scratch / "rec/00m10s_1721275200.MP4");    // 2024-07-18 12:00 at +8
  WriteSegment(scratch / "rec/sub/01_20240718080000_20240718081000.mp4");
  WriteSegment(scratch / "rec/IMG_0001.mp4");
  // Starts at 12:00 on the 18th, the same second as 1721275200 at +8, so the order of these two
  // cannot come from their times.
  WriteSegment(scratch / "rec/01_02_20240718120000_20240718121000.mp4");
  // Neither this text nor direct.avi, which lies outside rec and is not an argument, may raise the
  // count of six.
  WriteFile(scratch / "rec/notes.txt", "x");
  WriteSegment(scratch / "direct.avi");
  WriteSegment(scratch / "rec2/01_20240718070000_20240718071000.avi");
  const RunResult run = RunTool({"-o", "out", "rec", "rec2/01_20240718070000_20240718071000.avi"}, scratch.path());
  ASSERT_EQ(0, run.exitCode) << run.output;
  // The .avi is the last argument but starts at 07:00, before the 08:00 one in sub, so the list
  // goes by start time and not by argument order.
  const std::string expected =
      "正在搜索文件和目录...\n"
      "搜索到了 6 个文件，正在预处理 ...\n"
      "警告：1 个 MP4 文件无法从文件名判断录制时间，已跳过（例如 " +
      PathIn("rec", "IMG_0001.mp4") +
      "）；可以用 --name-pattern 说明文件名的格式\n"
      "合并后的文件位置在：" +
      scratch / "out" +
      "\n"
      "合并后将会重命名源文件\n"
      "将要合并 5 个视频\n"
      "=> 初次合并，目标路径：" +
      scratch / "out/2024-07/18.mkv" +
      "\n"
      "=> 包含 4 视频：\n"
      "  [00001] rec2/01_20240718070000_20240718071000.avi\n"  // as it was named
      "  [00002] " +
      PathIn("rec", "sub/01_20240718080000_20240718081000.mp4") + "\n";
  EXPECT_NE(std::string::npos, run.output.find(expected)) << run.output;
  // Two of the same start, in the order they were found.
  EXPECT_NE(std::string::npos, run.output.find("] " + PathIn("rec", "00m10s_1721275200.MP4") + "\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("=> 初次合并，目标路径：" + scratch / "out/2024-07/19.mkv"))
      << run.output;
  // The plan lists this file as it was named, while the rename line gives its full path.
  EXPECT_NE(std::string::npos, run.output.find("  - 重命名：" + scratch / "rec2/01_20240718070000_20240718071000.avi"));
  EXPECT_NE(std::string::npos, run.output.find("，1 个 MP4 文件无法判断录制时间，")) << run.output;
  EXPECT_TRUE(Exists(scratch / "rec/IMG_0001.mp4"));
  // A name of a further form (a channel and a stream before the date) is dated too.
  EXPECT_TRUE(Exists(scratch / "rec/01_02_20240718120000_20240718121000.mp4.old"));
}

// The rows take the edges of the calendar: the last second of 2023, the first of December 1999 and
// of 2025, and 29 February 2000, a leap day because 2000 divides by 400.
TEST_F(Planning, EveryYearAndMonthFindsItsOwnTarget) {
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  const struct {
    std::string start;
    std::string target;
  } rows[] = {{"20231231235959", "2023-12/31.mkv"},
              {"19991201000000", "1999-12/01.mkv"},
              {"20000229120000", "2000-02/29.mkv"},
              {"20250101000000", "2025-01/01.mkv"},
              {"20241130080000", "2024-11/30.mkv"}};
  // All rows go into one run, so a recording that lands in another row's target shows as well.
  for (const auto& row : rows) WriteSegment(scratch / ("rec/" + DateName(row.start)));
  const RunResult run = RunTool({"-o", scratch / "out", scratch / "rec"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    // A list of exactly one name proves that the target holds its own recording and no other.
    EXPECT_EQ(std::vector<std::string>{DateName(row.start)}, ProbeWholeRecordings(scratch / ("out/" + row.target)))
        << run.output;
  }
}

TEST_F(Planning, ARunStartedInADeletedFolderStopsInsteadOfWritingToTheRoot) {
  if (!CanRemoveACurrentFolder()) GTEST_SKIP() << "a process's current folder cannot be removed here";
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  WriteSegment(scratch / ("rec/" + DateName("20240718080000")));
  std::filesystem::create_directories(FsPath(scratch / "gone"));
  // An output name of this test's own: a run that writes to the root is seen, and what it made
  // there is removed again, so that it fails this run only and leaves the machine as it was.
  const std::string out = std::filesystem::path(scratch.path()).filename().string() + "-out";
  // The destructor cleans up however the test ends. The overload with an error code does not throw
  // on a file system error, and a path that does not exist is no error to it.
  const struct RemoveAtRoot {
    std::string path;
    ~RemoveAtRoot() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } atRoot{"/" + out};
  // The tool starts in "gone", which is removed before it runs.
  const RunResult run = RunProgram({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\" -o \"$3\" \"$2\"",
                                    ToolPath(), scratch / "gone", scratch / "rec", out});
  EXPECT_EQ(1, run.exitCode) << run.output;
  EXPECT_TRUE(run.output.ends_with("错误：无法确定输出目录 " + out + " 的完整路径：No such file or directory\n"))
      << run.output;
  EXPECT_FALSE(Exists(atRoot.path));
  EXPECT_EQ(0, ffmpeg.Runs());
  EXPECT_TRUE(Exists(scratch / ("rec/" + DateName("20240718080000"))));
}

// 1721318400 is 2024-07-18 16:00 in UTC. POSIX zones count westward, so UTC-8 makes it 00:00 on
// the 19th and UTC+5 makes it 11:00 on the 18th.
TEST_F(Planning, TheLocalZoneDecidesTheDayOfTheSecondsForm) {
  if (!CanSetTheToolsZone()) GTEST_SKIP() << "the tool's zone cannot be set here";
  const struct {
    std::string zone;
    std::string day;
  } rows[] = {{"UTC-8", "2024-07/19.mkv"}, {"UTC", "2024-07/18.mkv"}, {"UTC+5", "2024-07/18.mkv"}};
  for (const auto& row : rows) {
    // Each row gets a fresh folder, since a merge renames its sources and leaves a day file
    // behind.
    TempFolder scratch;
    FakeFfmpeg ffmpeg(scratch);
    ScopedZone zone(row.zone);
    WriteSegment(scratch / "rec/00M10S_1721318400.mp4");
    const RunResult run = RunTool({"-o", scratch / "out", scratch / "rec"});
    EXPECT_NE(std::string::npos, run.output.find("目标路径：" + scratch / ("out/" + row.day)))
        << row.zone << run.output;
  }
}

TEST_F(Planning, MonthModeTemplatesAndTheDefaultOutputFolder) {
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  WriteSegment(scratch / "rec/01_20240630120000_20240630121000.mp4");
  WriteSegment(scratch / "rec/01_20240701120000_20240701121000.mp4");
  WriteSegment(scratch / "rec/01_20240702120000_20240702121000.mp4");
  const RunResult month = RunTool({"-gm", "-d", "rec"}, scratch.path());
  EXPECT_NE(std::string::npos, month.output.find("未指定输出目录，自动设定为当前目录\n合并后的文件位置在：" +
                                                 scratch.path() + "\n合并后将会删除源文件\n"));
  const size_t june = month.output.find("目标路径：" + scratch / "2024-06.mkv");
  // The count follows the target line directly, so the two videos are known to belong to July and
  // not to June.
  const size_t july = month.output.find("目标路径：" + scratch / "2024-07.mkv\n=> 包含 2 视频：");
  EXPECT_NE(std::string::npos, june) << month.output;
  EXPECT_NE(std::string::npos, july) << month.output;
  // The two checks above are needed for this one: npos is the largest size_t, so a missing July
  // would still compare as later.
  EXPECT_LT(june, july);
  EXPECT_TRUE(Exists(scratch / "2024-07.mkv"));
  EXPECT_FALSE(Exists(scratch / "rec/01_20240701120000_20240701121000.mp4"));

  // The -d of the first run deleted this recording, so the second run needs it again.
  WriteSegment(scratch / "rec/01_20240701120000_20240701121000.mp4");
  const RunResult dayTemplate = RunTool({"-gm", "-f", "yyyy-MM-dd", "-o", "o", "rec"}, scratch.path());
  // A month has no day to fill in, so dd in the template becomes 00.
  EXPECT_NE(std::string::npos, dayTemplate.output.find("目标路径：" + scratch / "o/2024-07-00.mkv"));
}

// The first name has month 13, and the second gives seconds that lie more than 31,000 years after
// 1970. Skipped files are warnings, so the run still exits with 0.
TEST_F(Planning, BadDatesLineBreaksAndUnreadableFoldersArePassedOverWithAWarning) {
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  WriteSegment(scratch / "rec/01_20241318120000_20240718121000.mp4");
  WriteSegment(scratch / "rec/00M10S_999999999999.mp4");
  const bool lineBreaks = NameAllowed("line\nbreak");
  if (lineBreaks) {
    WriteSegment(scratch / "rec/line\nbreak/01_20240718120000_20240718121000.mp4");
  } else {
    SkipRow("a folder with a line break in its name", "no name holds one here");
  }
  WriteSegment(scratch / "rec/01_20240719120000_20240719121000.mp4");
  const RunResult run = RunTool({"-o", "out", "rec"}, scratch.path());
  EXPECT_EQ(0, run.exitCode);
  EXPECT_NE(std::string::npos, run.output.find("警告：文件名中的录制时间无效，已跳过：" +
                                               PathIn("rec", "01_20241318120000_20240718121000.mp4") + "\n"));
  EXPECT_NE(std::string::npos, run.output.find("警告：文件名中的录制时间无效，已跳过：" +
                                               PathIn("rec", "00M10S_999999999999.mp4") + "\n"));
  if (lineBreaks) {
    EXPECT_NE(std::string::npos,
              run.output.find("警告：路径中含有换行符，无法合并，已跳过：" + PathIn("rec", "line\nbreak/")));
    EXPECT_TRUE(Exists(scratch / "rec/line\nbreak/01_20240718120000_20240718121000.mp4"));
  }
  // Only the recording of the 19th is left to merge.
  EXPECT_NE(std::string::npos, run.output.find("将要合并 1 个视频"));
  EXPECT_TRUE(Exists(scratch / "rec/01_20241318120000_20240718121000.mp4"));
}

TEST_F(Planning, AFolderThatCannotBeListedIsPassedOverWithAWarning) {
  if (!HasFileModes()) GTEST_SKIP() << "a folder cannot be made unreadable here";
  if (!HaveProgram("setpriv")) GTEST_SKIP() << "setpriv is needed to run as an unprivileged user";
  TempFolder scratch;
  FakeFfmpeg ffmpeg(scratch);
  using std::filesystem::perms;
  std::filesystem::permissions(scratch.path(), perms::owner_all | perms::group_read | perms::group_exec |
                                                   perms::others_read | perms::others_exec);
  WriteSegment(scratch / "rec/locked/01_20240718120000_20240718121000.mp4");
  WriteSegment(scratch / "rec/open/01_20240719120000_20240719121000.mp4");
  // The tool runs as another user here and has to create the output and rename sources. The
  // capital X adds execute to folders, but not to plain files.
  RunProgram({"chmod", "-R", "a+rwX", scratch.path()});
  // This has to follow the chmod above, which would open the folder again.
  std::filesystem::permissions(scratch / "rec/locked", perms::none);
  // Root can list a folder whatever its mode, so the tool is started under an unprivileged user
  // and group.
  const RunResult run = RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ToolPath(), "-o",
                                    scratch / "out", scratch / "rec"});
  // The mode is restored before the checks, so that the scratch folder can be removed even when
  // the test itself does not run as root.
  std::filesystem::permissions(scratch / "rec/locked", perms::owner_all | perms::group_read | perms::group_exec |
                                                           perms::others_read | perms::others_exec);
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("警告：无法读取文件夹 " + scratch / "rec/locked" + "，已跳过："))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("将要合并 1 个视频"));
}

}  // namespace
}  // namespace sequelle::testing
