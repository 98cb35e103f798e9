// What a long run tells as it goes: on a terminal, a line before each day with its number, the
// share of the plan done and the time left; never in a journal, a file or a pipe. And what a
// dry run sums up at its end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "helpers/size_text.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Progress : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::optional<RunResult> ToolOnTerminal(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-o", Out()});
    args.push_back(Rec());
    return RunToolOnTerminal(args);
  }
  // An empty recording at rest: a day of it has nothing to merge.
  std::string EmptySegment(const std::string& start) const {
    const std::string path = Rec(DateName(start));
    WriteFile(path, "");
    WrittenAgo(path, kAtRest);
    return path;
  }
  static std::int64_t SizeOf(const std::vector<std::string>& paths) {
    std::int64_t size = 0;
    for (const std::string& path : paths) size += static_cast<std::int64_t>(std::filesystem::file_size(FsPath(path)));
    return size;
  }
};

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.starts_with(prefix); });
  return found;
}

TEST_F(Progress, OnATerminalEachDayBeginsWithItsNumberTheShareDoneAndTheTimeLeft) {
  // The 18th fails, the 19th holds only an empty file (no header), the 20th changes format (two
  // parts): each counts as done for the days after it.
  FakeFfmpeg ffmpeg(scratch_, "if grep -q 20240718 \"$LIST\"; then exit 1; fi\n");
  const std::vector<std::string> day18 = {ShortSegment("20240718080000"), ShortSegment("20240718081000", 0.6)};
  EmptySegment("20240719080000");
  const std::vector<std::string> day20 = {ShortSegment("20240720080000"),
                                          MakeSegments(Rec(), "h265-aac", {DateName("20240720090000")}, 1)[0]};
  const std::int64_t done = SizeOf(day18);
  const std::int64_t total = done + SizeOf(day20);

  const std::optional<RunResult> run = ToolOnTerminal({});
  if (!run) GTEST_SKIP() << "the tests cannot give the tool a terminal here";
  EXPECT_EQ(1, run->exitCode) << run->output;
  const std::vector<std::string> screen = ScreenLines(run->output);
  const std::vector<std::string> days = Starting(screen, "=> 第 ");
  ASSERT_EQ(2u, days.size()) << run->output;
  EXPECT_EQ("=> 第 1/3 天（已完成 0%）", days[0]);
  const std::string share = fmt::format("=> 第 3/3 天（已完成 {}%", done * 100 / total);
  EXPECT_TRUE(std::regex_match(days[1], std::regex(share + "，约剩 ([0-9]+[dhms])+）"))) << days[1];
  // Each right before its day's first header.
  const auto header = [&](const std::string& line) {
    const auto at = std::find(screen.begin(), screen.end(), line);
    return at == screen.end() || at + 1 == screen.end() ? std::string() : *(at + 1);
  };
  EXPECT_EQ("=> 初次合并，目标路径：" + Out("2024-07/18.mkv"), header(days[0]));
  EXPECT_EQ("=> 初次合并，目标路径：" + Out("2024-07/20.mkv"), header(days[1]));
  EXPECT_EQ(2u, Starting(screen, "=> 初次合并，目标路径：" + Out("2024-07/20")).size()) << run->output;
}

TEST_F(Progress, NeverInAQuietRunARedirectedOneOrADryRun) {
  const struct {
    std::string what;
    bool onTerminal;
    std::vector<std::string> args;
  } rows[] = {
      {"quiet on a terminal", true, {"-q"}},
      {"a dry run on a terminal", true, {"-n"}},
      {"to a pipe", false, {}},
      {"quiet to a pipe", false, {"-q"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RemoveAll(Out());
    RemoveAll(Rec());
    ShortSegment("20240718080000");
    ShortSegment("20240719080000");
    std::optional<RunResult> run = row.onTerminal ? ToolOnTerminal(row.args) : Tool(row.args);
    if (!run) {
      SkipRow(row.what, "the tests cannot give the tool a terminal here");
      continue;
    }
    EXPECT_EQ(0, run->exitCode) << run->output;
    EXPECT_NE(std::string::npos, run->output.find("=> 初次合并，目标路径：" + Out("2024-07/19.mkv"))) << run->output;
    EXPECT_EQ(std::string::npos, run->output.find("=> 第 ")) << run->output;
  }
}

TEST_F(Progress, ADryRunEndsWithTheTotalsOfWhatItSaysItWouldDo) {
  // The 18th appends to its day file; the 19th changes format: two new files; the 20th has only
  // an empty file, which is not merged.
  MakeSegments(Out("2024-07"), "h264-aac", {"18.mkv"});
  const std::vector<std::string> merged = {ShortSegment("20240718080000"), ShortSegment("20240718081000", 0.6),
                                           ShortSegment("20240719080000"),
                                           MakeSegments(Rec(), "h265-aac", {DateName("20240719090000")}, 1)[0]};
  EmptySegment("20240720080000");
  const std::string totals = "=> 试运行：共 2 天，新建 2 个合并文件，追加 1 个，合并 4 个视频，共 " +
                             TobrenValueExtension::ToSizeDescription(static_cast<double>(SizeOf(merged)), 2);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q -n" : "-n");
    const RunResult run = Tool(quiet ? std::vector<std::string>{"-q", "-n"} : std::vector<std::string>{"-n"});
    EXPECT_EQ(0, run.exitCode) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(totals, lines.back()) << run.output;
    EXPECT_EQ(2u, Starting(lines, "- 将新建合并文件：").size()) << run.output;
    EXPECT_EQ(1u, Starting(lines, "- 将追加到已有的合并文件：").size()) << run.output;
    // Quiet, the output still says first that nothing changes.
    if (quiet) {
      EXPECT_EQ("提示：试运行，只显示将要进行的操作，不会改动任何文件", lines.front()) << run.output;
    }
  }
}

}  // namespace
}  // namespace sequelle::testing
