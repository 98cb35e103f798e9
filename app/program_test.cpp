/*
 * Pins what a user sees before any merge: the help banner, the reading of arguments into a
 * JoinWorker, and the lines a quiet run lets through. The argument tests are tables; each row gets
 * a new CapturingConsole and JoinWorker, goes through ReadArguments, and is checked against both
 * the returned result and the worker's fields, since that is where the option values end up. The
 * console tests run text through a QuietConsole into a CapturingConsole, or ask ShownWhenQuiet
 * directly about one line. No ffmpeg is started, but an unknown option is looked up on disk by
 * InspectPath, so the working directory matters.
 */
#include "app/program.h"

#include "app/quiet_console.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

// The text is written out a second time rather than derived from BuildBanner, so a changed option
// line, tab or line end has to be changed in both places.
TEST(Banner, MatchesByteForByteWithCrLfEndsAndTabColumns) {
  const std::string banner = BuildBanner();
  // The default template shows the system's own separator.
  const std::string dayTemplate = std::string("yyyy-MM") + kDirectorySeparator + "dd";
  // The literal is broken wherever the separator enters: with '/' the -f example reads yyyy-MM/dd
  // and {camera}/yyyy-MM/dd. The --prune-old line is two adjacent literals but one banner line, so
  // its first half carries no CR LF.
  const std::string expected =
      "Sequelle by Tobren build20240718\r\n"
      "============================\r\n"
      "可用选项：\r\n"
      "  -o\t<路径>\t指定输出目录; 如果不指定，将默认输出当前运行目录下\r\n"
      "  -d\t\t指定合并后删除源文件，如果不指定此选项，则会修改源文件名（防止重复合并）\r\n"
      "  -f\t<格式>\t输出文件名格式，不包含扩展名，支持 yyyy、MM、dd占位符，如 \"" +
      dayTemplate +
      "\"\r\n"
      "  \t\t（{camera} 为摄像头的文件夹名，{channel} 为文件名中的通道号，多个摄像头或通道各自合并成文件，如 \"{camera}" +
      std::string(1, kDirectorySeparator) + dayTemplate +
      "\"）\r\n"
      "  -t\t<类型>\t输出文件类型，可选 mkv 或 mp4，默认为 mkv，建议使用 mkv\r\n"
      "  -gm\t\t按月合并（默认为按日合并）\r\n"
      "  -v\t\t详细进度信息输出\r\n"
      "  -ie\t\t尝试跳过无法合并的文件继续合并\r\n"
      "  -fix\t\t遇到错误媒体文件尝试修复（当前只支持修复 moov atom not found 类型错误文件）\r\n"
      "  -n\t\t试运行：只显示将要进行的合并和对源文件的处理，不改动任何文件\r\n"
      "  -q\t\t安静：不显示此说明和进度，只显示各天的标题和结果、警告、错误和总结（适合定时任务）\r\n"
      "  -j\t<数量>\t同时合并几天，默认 1（一天接一天）；大于 1 时每天的输出在这一天完成时整段显示\r\n"
      "  --settle\t<秒>\t不完整的文件（没有索引、数据不全、分段写入）在多少秒内没有改动才视为录制结束，默认 300\r\n"
      "  --name-pattern\t<正则>\t自定义文件名格式：带命名分组 yyyy、MM、dd（必需）和 HH、mm、ss、camera、channel 的正则表达式\r\n"
      "  --zone\t<时区>\t摄像头所在的时区（IANA 名称，如 Asia/Shanghai、Etc/GMT-8），用于以秒数命名的文件，默认为本机的时区\r\n"
      "  --prune-old\t<天数>\t删除输入文件夹中修改时间早于该天数的 .old "
      "文件，只删除完好的合并文件的记录中完整包含、文件名、大小和摘要都相同的录像；默认不删除\r\n"
      "  \t\t（例如 --prune-old 30；与 -n 一起只显示将删除的文件）\r\n"
      "  --show\t<文件>…\t查看合并文件中的录像、录像缺口和文件是否完整（不改动文件，不需要 ffmpeg）\r\n"
      "  --gap\t<秒>\t录像之间的间隔超过多少秒算作缺口（--show 和每天合并后显示），默认 60\r\n"
      "  -h\t\t显示此说明后退出（或 --help；--version 显示版本）\r\n"
      "\r\n"
      "注意：\r\n"
      "  - 按月合并模式下，默认输出文件名模板为 【yyyy-MM】，可以使用 -f 选项覆盖\r\n"
      "  - 按月合并时，每次追加都会重写整个月的文件，磁盘上需要有与它同样大小的空闲空间（再加上新的视频）\r\n"
      "  - 按日合并模式下，默认输出文件名模板为 【" +
      dayTemplate + "】，可以使用 -f 选项覆盖\r\n";
  EXPECT_EQ(expected, banner);
}

// Besides the outcome, each row states what the worker holds afterwards. ReadArguments writes into
// it while reading, so a refusal keeps what came before it and skips what follows: in "-t avi -d
// x" reading ends at avi, leaving DeleteSource false and no inputs. An unknown option does not end
// the reading, so "x" is still kept as an input beside "-D".
TEST(Arguments, ReadWholeCaseSensitiveOptionsAndKeepEverythingElseAsPaths) {
  struct Row {
    std::vector<std::string> args;
    ArgumentsRead outcome;
    std::string outputDirectory;
    std::string outputType;
    std::string nameFormat;
    bool deleteSource;
    std::vector<std::string> inputs;
  };
  // The typo rows hold as long as the working directory has no entry with such a name; a file
  // called --dry-run there would turn that argument into an input path. The empty argument does
  // not begin with "-" and is therefore kept as a path.
  const Row rows[] = {
      {{"-o", "-d", "x"}, ArgumentsRead::kOk, "-d", "mkv", "", false, {"x"}},
      // Options the tool does not have, where no file or folder has that name: typos.
      {{"x", "-D", "--fix", "-fix2", "--dry-run"}, ArgumentsRead::kUnknownOption, "", "mkv", "", false, {"x"}},
      {{"", "-"}, ArgumentsRead::kUnknownOption, "", "mkv", "", false, {""}},
      {{"-t", "mkv", "-t", "mp4"}, ArgumentsRead::kOk, "", "mp4", "", false, {}},
      {{"-t", "MKV"}, ArgumentsRead::kBadType, "", "mkv", "", false, {}},
      {{"-t", "avi", "-d", "x"}, ArgumentsRead::kBadType, "", "mkv", "", false, {}},
      {{"a", "-o", "one", "-o", "two", "-d", "-d", "b"}, ArgumentsRead::kOk, "two", "mkv", "", true, {"a", "b"}},
      {{"-f", ""}, ArgumentsRead::kOk, "", "mkv", "", false, {}},
      {{"-f", "yyyyMM", "x"}, ArgumentsRead::kOk, "", "mkv", "yyyyMM", false, {"x"}},
      {{"x", "-o"}, ArgumentsRead::kMissingValue, "", "mkv", "", false, {"x"}},
      {{"-o=out", "-dv"}, ArgumentsRead::kUnknownOption, "", "mkv", "", false, {}},
      {{"-o", "-x", "-f", "-y"}, ArgumentsRead::kOk, "-x", "mkv", "-y", false, {}},  // values, whatever they look like
      {{"-o", "out\r\r", "x"}, ArgumentsRead::kLineBreak, "out\r\r", "mkv", "", false, {"x"}},
      {{"-f", "yyyy\nMM", "x"}, ArgumentsRead::kLineBreak, "", "mkv", "yyyy\nMM", false, {"x"}},
      {{"x\ny", "-o", "out"}, ArgumentsRead::kOk, "out", "mkv", "", false, {"x\ny"}},  // a path: passed over later
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    CapturingConsole console;
    // A worker shared between rows would carry over the paths and options of earlier ones, as
    // InputPaths is appended to and flags are not reset.
    JoinWorker worker(console);
    EXPECT_EQ(row.outcome, ReadArguments(row.args, worker).outcome);
    EXPECT_EQ(row.outputDirectory, worker.OutputDirectory);
    EXPECT_EQ(row.outputType, worker.OutputType);
    EXPECT_EQ(row.nameFormat, worker.OutputNameFormat);
    EXPECT_EQ(row.deleteSource, worker.DeleteSource);
    EXPECT_EQ(row.inputs, worker.InputPaths);
    // Reading is silent even when it refuses a value; turning the outcome into a message is left
    // to Program::Main.
    EXPECT_EQ("", console.Text());
  }
}

TEST(Arguments, HelpVersionAndQuietAreNotedAndTheFirstTypoIsNamed) {
  CapturingConsole console;
  JoinWorker worker(console);
  // Neither -h nor --version ends the reading, so one pass notes all three flags. "--bogus" fills
  // the empty option field, and "-Z" then finds it taken and does not replace it.
  const ArgumentsResult read = ReadArguments({"-q", "--bogus", "-h", "-Z", "--version", "--help"}, worker);
  EXPECT_TRUE(read.quiet);
  EXPECT_TRUE(read.help);
  EXPECT_TRUE(read.version);
  EXPECT_EQ(ArgumentsRead::kUnknownOption, read.outcome);
  EXPECT_EQ("--bogus", read.option);
  EXPECT_TRUE(worker.InputPaths.empty());
}

// The bound is 366 * 24 * 3600 = 31622400 seconds, accepted itself and refused one second above. A
// missing value or an unknown option takes precedence over the complaint that --show has no path,
// and show stays true in those results.
TEST(Arguments, ShowTakesThePathsAsDayFilesAndGapTakesWholeSeconds) {
  const struct {
    std::vector<std::string> args;
    ArgumentsRead outcome;
    bool show;
    std::int64_t gap;
  } rows[] = {
      {{"x"}, ArgumentsRead::kOk, false, 60},
      {{"--show", "a.mkv", "b.mkv"}, ArgumentsRead::kOk, true, 60},
      {{"a.mkv", "--show", "--gap", "0"}, ArgumentsRead::kOk, true, 0},
      {{"--gap", "600", "x"}, ArgumentsRead::kOk, false, 600},
      {{"--gap", "31622400", "x"}, ArgumentsRead::kOk, false, 31622400},  // a year
      {{"--show"}, ArgumentsRead::kNothingToShow, true, 60},
      {{"--show", "--gap"}, ArgumentsRead::kMissingValue, true, 60},
      {{"--show", "--bogus"}, ArgumentsRead::kUnknownOption, true, 60},
      {{"--gap", "-1", "x"}, ArgumentsRead::kBadGap, false, 60},
      {{"--gap", "1.5", "x"}, ArgumentsRead::kBadGap, false, 60},
      {{"--gap", "", "x"}, ArgumentsRead::kBadGap, false, 60},
      {{"--gap", "31622401", "x"}, ArgumentsRead::kBadGap, false, 60},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    CapturingConsole console;
    JoinWorker worker(console);
    const ArgumentsResult read = ReadArguments(row.args, worker);
    EXPECT_EQ(row.outcome, read.outcome);
    EXPECT_EQ(row.show, read.show);
    // A refused value leaves the worker's default of 60 in place, because GapLongerThan is
    // assigned after the check.
    EXPECT_EQ(std::chrono::seconds(row.gap), worker.GapLongerThan);
  }
}

TEST(QuietConsole, PassesWholeLinesOfHeadersResultsWarningsAndErrorsOnly) {
  CapturingConsole terminal;
  QuietConsole console(terminal);
  console.WriteLine("before: everything");
  console.MakeQuiet();
  // One call may hold many lines, and each is judged by itself: the two "=> " lines pass, the
  // search notice and the indented file line do not.
  console.Write("正在搜索文件和目录...\n=> 初次合并，目标路径：/out/18.mkv\n=> 包含 2 视频：\n  [00001] a.mp4\n");
  // These three writes have no line end and are dropped at once. Nothing is kept between calls, so
  // they cannot become the start of the warning that follows and hide its prefix.
  console.Write("帧数:1 处理速度:0.0帧/秒(0倍速)");
  console.Write(kEraseLine);
  console.Write("编码结果 => 视频大小:20.0 KB");
  console.WriteLine("警告：检测到错误 -> a.mp4: moov_atom_not_found");
  console.WriteLine("");
  console.WriteLine("- 合并成功！");
  console.WriteLine("  - 重命名：/rec/a.mp4");
  // The word "提示：" alone does not let a line through: this hint is dropped, while the next one
  // matches the longer listed prefix "提示：文件正在被写入".
  console.WriteLine("提示：已删除上次运行留下的临时文件：x");
  console.WriteLine("提示：文件正在被写入（进程 7 (cam)），留待以后合并：/rec/b.mp4");
  console.WriteLine("错误：修复失败（x）");
  console.WriteLine("=> 本次合并：成功 1 天，失败 0 天");
  EXPECT_EQ(
      "before: everything\n=> 初次合并，目标路径：/out/18.mkv\n=> 包含 2 视频：\n"
      "警告：检测到错误 -> a.mp4: moov_atom_not_found\n- 合并成功！\n"
      "提示：文件正在被写入（进程 7 (cam)），留待以后合并：/rec/b.mp4\n错误：修复失败（x）\n=> 本次合并：成功 1 天，失败 "
      "0 天\n",
      terminal.Text());
}

// Matching is by prefix, leading spaces included: "- " does not cover "  - 重命名：", which is why
// indented lines need entries of their own. A reworded message whose prefix no longer matches
// kShown vanishes from quiet runs, so its row here should change along with it.
TEST(QuietConsole, EveryLineThatSaysWhySomethingWasLeftOrFailedIsShown) {
  const struct {
    std::string_view line;
    bool shown;
  } rows[] = {
      {"  - 无法操作：/rec/a.mp4 -> Permission denied", true},
      {"  - 未合并，保留：/rec/a.mp4", true},
      {"  - 已修复，原文件保留为：/rec/a.mp4.old", true},
      {"  - 文件不完整，原文件保留为：/rec/a.mp4.old", true},
      {"  - 无法校验，原文件保留为：/rec/a.mp4.old", true},
      {"  - 原文件保留为：/rec/a.mp4.old", true},
      {"  - 自动修复参考文件：/rec/a.mp4，暂时保留", true},
      {"无法下载包：连接被拒绝", true},
      {"提示：文件已不存在，跳过：/rec/a.mp4", true},
      {"提示：不搜索回收站或系统文件夹：/rec/#recycle", true},
      {"提示：与 /rec/cam1/a.mp4 是同一录像（文件名、大小和内容相同），只合并一次：/rec/backup/a.mp4", true},
      {"提示：同一录像的另一份没有合并，本份保持不变：/rec/backup/a.mp4", true},
      {"提示：录像开始于合并文件已有录像结束之前（迟到的录像），追加在文件末尾，章节标明它的实际时间：/rec/a.mp4", true},
      {"提示：暂存文件没有完整合并，原文件保留为：/rec/a.mp4.old", true},
      {"提示：文件中没有录像（空文件），不合并：/rec/a.mp4", true},
      {"  - 已清理：/rec/a.mp4.old", true},
      {"  - 将清理：/rec/a.mp4.old", true},
      {"  - 无法清理：/rec/a.mp4.old -> Permission denied", true},
      {"  - 保留：/rec/a.mp4.old（合并文件只包含它的一部分）", false},
      {"错误：磁盘空间不足，2024-07-19 不合并，源文件保持不变：需要 1.00 MB 的空闲空间（1 个新视频共 1000.00 KB，另加 "
       "1%），/out/2024-07 所在的磁盘只剩 200.00 KB",
       true},
      {"错误：/out/2024-07 所在的磁盘空间不足，本次运行不再合并输出到这个磁盘的其余日期，它们的源文件保持不变", true},
      {"- 合并失败！（磁盘空间不足）", true},
      {"- 二次合并失败！（磁盘空间不足）", true},
      {"=> 清理 30 天以前的、已完整合并的旧文件（.old）", true},
      {"=> 本次合并：成功 1 天，失败 0 天，1 天因磁盘空间不足未合并，清理 2 个旧文件（.old），释放 70.00 KB，共合并 2 "
       "个视频，写入 70.00 KB，耗时 1s",
       true},
      // Where a day file's footage is missing is what a journal is read for.
      {"- 录像缺口：2024-07-18 08:10:00 至 08:30:00（20m）", true},
      {"提示：试运行，只显示将要进行的操作，不会改动任何文件", true},
      // What went as planned is no news for a journal.
      {"  - 重命名：/rec/a.mp4", false},
      {"  - 已删除：/rec/a.mp4", false},
      {"  [00001] /rec/a.mp4", false},
      {"提示：已删除上次运行留下的临时文件：x", false},
      {"正在搜索文件和目录...", false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.shown, ShownWhenQuiet(row.line)) << row.line;
}

// No value and 0 must stay distinct: nullopt means no pruning, 0 prunes without a minimum age. For
// 99999999999 std::from_chars reports a range error and leaves days at 0, so without the error
// check it would be taken as 0. "7d" and "1.5" parse a leading number but stop before the end of
// the text.
TEST(Arguments, PruneOldTakesAWholeNumberOfDaysFromZeroToACentury) {
  const struct {
    std::vector<std::string> args;
    ArgumentsRead outcome;
    std::optional<int> days;
  } rows[] = {
      {{"--prune-old", "30"}, ArgumentsRead::kOk, 30},
      {{"--prune-old", "0"}, ArgumentsRead::kOk, 0},
      {{"--prune-old", "36500"}, ArgumentsRead::kOk, 36500},
      {{"--prune-old", "36501"}, ArgumentsRead::kBadPruneAge, std::nullopt},
      {{"--prune-old", "-1"}, ArgumentsRead::kBadPruneAge, std::nullopt},
      {{"--prune-old", "7d"}, ArgumentsRead::kBadPruneAge, std::nullopt},
      {{"--prune-old", "1.5"}, ArgumentsRead::kBadPruneAge, std::nullopt},
      {{"--prune-old", ""}, ArgumentsRead::kBadPruneAge, std::nullopt},
      {{"--prune-old", "99999999999"}, ArgumentsRead::kBadPruneAge, std::nullopt},
      {{"x", "--prune-old"}, ArgumentsRead::kMissingValue, std::nullopt},
      {{"x"}, ArgumentsRead::kOk, std::nullopt},  // off unless asked for
  };
  for (const auto& row : rows) {
    // Takes the last argument as the label, so a row must have at least one.
    SCOPED_TRACE(row.args.back());
    CapturingConsole console;
    JoinWorker worker(console);
    EXPECT_EQ(row.outcome, ReadArguments(row.args, worker).outcome);
    EXPECT_EQ(row.days, worker.PruneOldDays);
  }
}

// The second -gm must leave the month mode on rather than toggle it back.
TEST(Arguments, FlagsOnlyEverSwitchOn) {
  CapturingConsole console;
  JoinWorker worker(console);
  ASSERT_EQ(ArgumentsRead::kOk, ReadArguments({"-gm", "-v", "-ie", "-fix", "-gm"}, worker).outcome);
  EXPECT_TRUE(worker.GroupByMonth);
  EXPECT_TRUE(worker.Verbose);
  EXPECT_TRUE(worker.IgnoreError);
  EXPECT_TRUE(worker.AutoFix);
  EXPECT_FALSE(worker.DeleteSource);
  // No option read by ReadArguments touches this field, so it keeps the worker's default.
  EXPECT_FALSE(worker.TranscodeAudio);
}

}  // namespace
}  // namespace sequelle
