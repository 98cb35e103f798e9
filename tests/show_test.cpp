// What a day file holds and where its footage is missing: --show on day files the tool made from
// real segments (and on files it did not make), and the line of gaps each merge prints. The
// segments last 2 s (2.064 s in a day file) and start where their names say.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Show : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Day(const std::string& name = "18.mkv") const { return Out("2024-07/" + name); }
  // Real 2 s segments of `kind` under the date-form names of `starts` (yyyyMMddHHmmss).
  std::vector<std::string> Segments(const std::vector<std::string>& starts, const std::string& kind = "h264-aac") {
    std::vector<std::string> names;
    for (const std::string& start : starts) names.push_back(DateName(start));
    return MakeSegments(Rec(), kind, names);
  }
  // The line of `output` that starts with `start`; "" when there is none.
  static std::string LineStartingWith(const std::string& output, const std::string& start) {
    for (const std::string& line : Lines(output)) {
      if (line.starts_with(start)) return line;
    }
    return "";
  }
  // The totals line of a --show block in two: before the file's own duration, which is the
  // container's to the millisecond, and after it.
  static std::pair<std::string, std::string> Totals(const std::string& output) {
    const std::string line = LineStartingWith(output, "- 合计：");
    const std::string duration = "，文件时长 ";
    const size_t at = line.find(duration);
    if (at == std::string::npos) return {line, ""};
    const size_t after = line.find("，", at + duration.size());
    return {line.substr(0, at), after == std::string::npos ? "" : line.substr(after)};
  }
};

// The lines of `output` that are no totals line.
std::vector<std::string> LinesWithoutTotals(const std::string& output) {
  std::vector<std::string> lines;
  for (std::string& line : Lines(output)) {
    if (!line.starts_with("- 合计：")) lines.push_back(std::move(line));
  }
  return lines;
}

TEST_F(Show, ADayFileShowsItsRecordingsInTimeOrderItsGapsAndItsTotalsAndStaysAsItIs) {
  Segments({"20240718080000", "20240718080002", "20240718080500"});
  const RunResult merged = Tool({"-q"});
  ASSERT_EQ(0, merged.exitCode) << merged.output;
  const std::string day = Day();
  const std::string bytes = ReadFile(day);
  const std::vector<std::string> folder = ListFolder(Out("2024-07"));
  const auto folderWritten = std::filesystem::last_write_time(FsPath(Out("2024-07")));

  // An ffmpeg that says so when anything starts it, -version included.
  FakeFfmpeg ffmpeg(scratch_);
  WriteProgram(ffmpeg.binFolder() + "/ffmpeg", "#!/bin/sh\necho ran > '" + HostPath(scratch_ / "ran") + "'\nexit 1\n");
  const RunResult shown = RunTool({"-q", "--show", day});
  EXPECT_EQ(0, shown.exitCode) << shown.output;
  const std::vector<std::string> expected = {
      "=> 合并文件：" + day,
      "- 合并记录中的录像（按开始时间）：",
      "  - 2024-07-18 08:00:00 至 08:00:02，摄像头 rec，通道 01：01_20240718080000_20240718081000.mp4",
      "  - 2024-07-18 08:00:02 至 08:00:04，摄像头 rec，通道 01：01_20240718080002_20240718081002.mp4",
      "  - 2024-07-18 08:05:00 至 08:05:02，摄像头 rec，通道 01：01_20240718080500_20240718081500.mp4",
      "- 录像缺口（超过 60 秒）：",
      "  - 2024-07-18 08:00:04 至 08:05:00（4m56s）",
  };
  EXPECT_EQ(expected, LinesWithoutTotals(shown.output)) << shown.output;
  const auto [totals, check] = Totals(shown.output);
  EXPECT_EQ("- 合计：录像 6s，缺口 1 处共 4m56s，共 3 段录像", totals) << shown.output;
  EXPECT_EQ("，文件末尾检查：通过", check) << shown.output;
  // Read, and nothing else: no ffmpeg, no lock file made and removed, no byte changed.
  EXPECT_FALSE(Exists(scratch_ / "ran"));
  EXPECT_EQ(bytes, ReadFile(day));
  EXPECT_EQ(folder, ListFolder(Out("2024-07")));
  EXPECT_EQ(folderWritten, std::filesystem::last_write_time(FsPath(Out("2024-07"))));

  // Without -q the banner comes first, as on every run; the block is the same.
  const RunResult withBanner = RunTool({"--gap", "300", "--show", day});
  EXPECT_EQ(0, withBanner.exitCode) << withBanner.output;
  EXPECT_TRUE(withBanner.output.starts_with("Sequelle by Tobren build20240718\r\n")) << withBanner.output;
  EXPECT_NE(std::string::npos, withBanner.output.find("\n- 录像缺口（超过 300 秒）：无\n")) << withBanner.output;
  EXPECT_EQ("- 合计：录像 6s，无缺口，共 3 段录像", Totals(withBanner.output).first) << withBanner.output;
}

TEST_F(Show, EachPartOfADayIsShownOnItsOwn) {
  // 08:00:02 is of another resolution: the day's second part; the first one pauses for it.
  Segments({"20240718080000", "20240718080500"});
  Segments({"20240718080002"}, "h264-aac-320");
  ASSERT_EQ(0, Tool({"-q"}).exitCode);
  const RunResult shown = RunTool({"-q", "--show", Day(), Day("18 (2).mkv")});
  EXPECT_EQ(0, shown.exitCode) << shown.output;
  const std::vector<std::string> expected = {
      "=> 合并文件：" + Day(),
      "- 合并记录中的录像（按开始时间）：",
      "  - 2024-07-18 08:00:00 至 08:00:02，摄像头 rec，通道 01：01_20240718080000_20240718081000.mp4",
      "  - 2024-07-18 08:05:00 至 08:05:02，摄像头 rec，通道 01：01_20240718080500_20240718081500.mp4",
      "- 录像缺口（超过 60 秒）：",
      "  - 2024-07-18 08:00:02 至 08:05:00（4m58s）",
      "=> 合并文件：" + Day("18 (2).mkv"),
      "- 合并记录中的录像（按开始时间）：",
      "  - 2024-07-18 08:00:02 至 08:00:04，摄像头 rec，通道 01：01_20240718080002_20240718081002.mp4",
      "- 录像缺口（超过 60 秒）：无",
  };
  EXPECT_EQ(expected, LinesWithoutTotals(shown.output)) << shown.output;
  EXPECT_EQ(2, CountOccurrences(shown.output, "，文件末尾检查：通过\n")) << shown.output;
}

TEST_F(Show, ARecordingHeldInPartOrNotAtAllIsShownSoAndOnlyWhatIsHeldCounts) {
  Segments({"20240718080000"});
  // Left out with -ie: it cannot be opened.
  MakeSegments(Rec(), "bad-header", {DateName("20240718080002")});
  // Cut short inside (its index in front, its data ending at 95 %): merged for its 5.5 s.
  const std::string model = MakeSegments(scratch_ / "model", "h264-aac", {"six.mp4"}, 6)[0];
  const std::string cut = Rec(DateName("20240718080100"));
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", model, "-c", "copy", "-movflags",
                           "faststart", "-f", "mp4", cut})
                   .exitCode);
  std::filesystem::resize_file(FsPath(cut), std::filesystem::file_size(FsPath(cut)) * 95 / 100);
  WrittenAgo(cut, kAtRest);
  const RunResult merged = Tool({"-q", "-ie"});
  ASSERT_EQ(1, merged.exitCode) << merged.output;  // one recording is in no day file

  // 08:00:02.064 to 08:01:00: the recording that starts at 08:00:02 is not in the file.
  const RunResult shown = RunTool({"-q", "--gap", "30", "--show", Day()});
  EXPECT_EQ(0, shown.exitCode) << shown.output;
  const std::vector<std::string> expected = {
      "=> 合并文件：" + Day(),
      "- 合并记录中的录像（按开始时间）：",
      "  - 2024-07-18 08:00:00 至 08:00:02，摄像头 rec，通道 01：01_20240718080000_20240718081000.mp4",
      "  - 2024-07-18 08:00:02（未合并到此文件），摄像头 rec，通道 01：01_20240718080002_20240718081002.mp4",
      "  - 2024-07-18 08:01:00 至 08:01:06（只有部分），摄像头 rec，通道 01：01_20240718080100_20240718081100.mp4",
      "- 录像缺口（超过 30 秒）：",
      "  - 2024-07-18 08:00:02 至 08:01:00（58s）",
  };
  EXPECT_EQ(expected, LinesWithoutTotals(shown.output)) << shown.output;
  EXPECT_EQ("- 合计：录像 8s，缺口 1 处共 58s，共 3 段录像", Totals(shown.output).first) << shown.output;
}

TEST_F(Show, AFileWithoutARecordShowsItsChaptersAndOneThatIsNoMediaFailsAlone) {
  const std::vector<std::string> sources = Segments({"20240718080000", "20240718080500"});
  ASSERT_EQ(0, Tool({"-q"}).exitCode);
  // Joined by hand, without the tool: no record, no chapters.
  const std::string list = scratch_ / "list.txt";
  WriteFile(list, "file '" + HostPath(sources[0] + ".old") + "'\nfile '" + HostPath(sources[1] + ".old") + "'\n");
  const std::string plain = scratch_ / "plain.mkv";
  ASSERT_EQ(0, RunHost({"ffmpeg", "-v", "error", "-f", "concat", "-safe", "0", "-i", HostPath(list), "-c", "copy",
                        HostPath(plain)})
                   .exitCode);
  // A day file whose record is gone (as one from before records): its chapters still tell the
  // starts.
  const std::string chaptered = scratch_ / "chaptered.mkv";
  ASSERT_EQ(0, RunHost({"ffmpeg", "-v", "error", "-i", HostPath(Day()), "-c", "copy", "-metadata",
                        "SEQUELLE_RECORD=", HostPath(chaptered)})
                   .exitCode);
  const std::string notes = scratch_ / "notes.txt";
  WriteFile(notes, "not a recording\n");

  const RunResult shown = RunTool({"-q", "--show", notes, plain, chaptered, scratch_ / "missing.mkv"});
  EXPECT_EQ(1, shown.exitCode) << shown.output;
  const std::vector<std::string> lines = Lines(shown.output);
  ASSERT_EQ(10u, lines.size()) << shown.output;
  EXPECT_TRUE(lines[0].starts_with("错误：无法作为视频文件读取：" + notes + "：")) << lines[0];
  EXPECT_EQ("=> 合并文件：" + plain, lines[1]);
  EXPECT_EQ("- 文件中没有合并记录，也没有章节", lines[2]);
  EXPECT_TRUE(lines[3].starts_with("- 合计：0 个章节，文件时长 4s")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("，文件末尾检查：通过")) << lines[3];
  EXPECT_EQ("=> 合并文件：" + chaptered, lines[4]);
  EXPECT_EQ("- 文件中没有合并记录，其中的章节：", lines[5]);
  EXPECT_TRUE(lines[6].starts_with("  - ") && lines[6].ends_with(" 秒：2024-07-18 08:00:00")) << lines[6];
  EXPECT_TRUE(lines[7].starts_with("  - ") && lines[7].ends_with(" 秒：2024-07-18 08:05:00")) << lines[7];
  EXPECT_TRUE(lines[8].starts_with("- 合计：2 个章节，文件时长 4s")) << lines[8];
  EXPECT_TRUE(lines[9].starts_with("错误：无法作为视频文件读取：" + scratch_ / "missing.mkv" + "：")) << lines[9];
}

TEST_F(Show, ADamagedDayFileFailsTheCheckForTheReasonAMergeLeavesItAlone) {
  MakeSegments(Rec(), "h264-aac", {DateName("20240718070000"), DateName("20240718071000")}, 10);
  ASSERT_EQ(0, Tool({"-q", "-d"}).exitCode);
  // A disk that lost the end of the write.
  const std::string day = Day();
  std::filesystem::resize_file(FsPath(day), std::filesystem::file_size(FsPath(day)) * 9 / 10);

  const RunResult shown = RunTool({"-q", "--show", day});
  EXPECT_EQ(0, shown.exitCode) << shown.output;  // shown: a damaged day file is no failure of a run either
  const std::string totals = LineStartingWith(shown.output, "- 合计：");
  const size_t from = totals.find("，文件末尾检查：未通过（");
  ASSERT_NE(std::string::npos, from) << shown.output;
  const std::string tail = totals.substr(from + std::string("，文件末尾检查：未通过（").size());
  ASSERT_TRUE(tail.ends_with("），合并时不再向其中追加")) << totals;
  const std::string why = tail.substr(0, tail.size() - std::string("），合并时不再向其中追加").size());

  // The merge that comes next finds the same flaw and appends nothing to it.
  MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")});
  const RunResult merged = Tool({"-q", "-d"});
  EXPECT_EQ(0, merged.exitCode) << merged.output;
  EXPECT_NE(std::string::npos, merged.output.find("警告：已有的合并文件已损坏（" + why + "），保持原样"))
      << merged.output;
}

TEST_F(Show, EachMergeNamesTheGapsItsDayFileHoldsAlsoUnderQ) {
  // The 18th pauses once for 8 s, the 19th not at all.
  Segments({"20240718080000", "20240718080010", "20240719080000", "20240719080002", "20240719080004"});
  const RunResult first = Tool({"-q", "--gap", "5"});
  ASSERT_EQ(0, first.exitCode) << first.output;
  const std::vector<std::string> lines = Lines(first.output);
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const std::string gapLine = "- 录像缺口：2024-07-18 08:00:02 至 08:00:10（8s）";
  EXPECT_EQ(1, CountOccurrences(first.output, "- 录像缺口："));
  // Right after the merge of its day, before its sources are retired.
  EXPECT_EQ(at("- 合并成功！") + 1, at(gapLine)) << first.output;
  EXPECT_EQ(at(gapLine) + 1, at("- 正在重命名源文件")) << first.output;
  EXPECT_NE(std::string::npos, first.output.find("=> 本次合并：成功 2 天，失败 0 天，1 处录像缺口，共合并 5 个视频"))
      << first.output;

  // A late upload that fills the pause: the day file the append makes has none.
  Segments({"20240718080004"});
  const RunResult filled = Tool({"-q", "--gap", "5"});
  ASSERT_EQ(0, filled.exitCode) << filled.output;
  EXPECT_NE(std::string::npos, filled.output.find("- 二次合并完成！\n- 正在重命名源文件\n")) << filled.output;
  EXPECT_EQ(0, CountOccurrences(filled.output, "录像缺口")) << filled.output;

  // Recordings after pauses: every gap counts, the line names five.
  Segments(
      {"20240718080020", "20240718080030", "20240718080040", "20240718080050", "20240718080100", "20240718080110"});
  const RunResult paused = Tool({"-q", "--gap", "5"});
  ASSERT_EQ(0, paused.exitCode) << paused.output;
  EXPECT_NE(
      std::string::npos,
      paused.output.find("- 二次合并完成！\n- 录像缺口：2024-07-18 08:00:12 至 08:00:20（8s），2024-07-18 08:00:22 "
                         "至 08:00:30（8s），2024-07-18 08:00:32 至 08:00:40（8s），2024-07-18 08:00:42 至 "
                         "08:00:50（8s），2024-07-18 08:00:52 至 08:01:00（8s）等 6 处\n"))
      << paused.output;
  EXPECT_NE(std::string::npos, paused.output.find("，6 处录像缺口，共合并 6 个视频")) << paused.output;

  // With the default a pause of seconds is none.
  Segments({"20240718080130"});
  const RunResult byDefault = Tool({"-q"});
  ASSERT_EQ(0, byDefault.exitCode) << byDefault.output;
  EXPECT_EQ(0, CountOccurrences(byDefault.output, "录像缺口")) << byDefault.output;
}

}  // namespace
}  // namespace sequelle::testing
