// The record a day file carries of its recordings: one chapter per segment, titled with its
// start on the wall clock, and what a rerun reads to merge no recording twice. Real segments,
// checked with ffprobe.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

struct ChapterSeen {
  double start = 0;
  std::string title;
};

// The chapters of a file as ffprobe reads them.
std::vector<ChapterSeen> Chapters(const std::string& path) {
  const RunResult probe = RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title", "-of", "csv=p=0", path});
  std::vector<ChapterSeen> chapters;
  for (const std::string& line : Lines(probe.output)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    chapters.push_back({std::atof(line.substr(0, comma).c_str()), line.substr(comma + 1)});
  }
  return chapters;
}

std::string CreationTime(const std::string& path) {
  return RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=creation_time", "-of", "csv=p=0", path})
      .output;
}

class Record : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Segment(const std::string& start, const std::string& kind = "h264-aac") {
    return MakeSegments(Rec(), kind, {DateName(start)})[0];
  }
  std::string Day(const std::string& name = "18.mkv") const { return Out("2024-07/" + name); }
};

class Chaptered : public Record, public ::testing::WithParamInterface<std::string> {};

TEST_P(Chaptered, OneChapterPerSegmentTitledWithItsStartAlsoAfterAnAppendAndOnAPart) {
  if (!CanSetTheToolsZone()) GTEST_SKIP() << "the tool's zone cannot be set here";
  // The creation time is the first segment's start as an instant: 08:00 in Shanghai is 00:00Z.
  const ScopedZone zone("Asia/Shanghai");
  const std::string type = GetParam();
  const std::string day = Day("18." + type);
  Segment("20240718080000");
  Segment("20240718081000");
  Segment("20240718083000");
  ASSERT_EQ(0, Tool({"-t", type}).exitCode);
  const double firstDuration = ProbeSeconds(day);
  Segment("20240718090000");
  Segment("20240718091000");
  Segment("20240718092000", "h264-aac-320");  // another resolution: a part of its own
  const RunResult second = Tool({"-t", type});
  ASSERT_EQ(0, second.exitCode) << second.output;

  // Each 2 s segment starts where the ones before it end; the appended ones where the old day
  // file ended.
  const std::vector<std::pair<double, std::string>> expected = {
      {0, "2024-07-18 08:00:00"},
      {2, "2024-07-18 08:10:00"},
      {4, "2024-07-18 08:30:00"},
      {firstDuration, "2024-07-18 09:00:00"},
      {firstDuration + 2, "2024-07-18 09:10:00"},
  };
  const std::vector<ChapterSeen> chapters = Chapters(day);
  ASSERT_EQ(expected.size(), chapters.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(expected[i].first, chapters[i].start, 0.002);
    EXPECT_EQ(expected[i].second, chapters[i].title);
  }
  EXPECT_TRUE(CreationTime(day).starts_with("2024-07-18T00:00:00")) << CreationTime(day);

  const std::string part = Day("18 (2)." + type);
  const std::vector<ChapterSeen> partChapters = Chapters(part);
  ASSERT_EQ(1u, partChapters.size());
  // A new file's chapters start where its media does: ffmpeg moves the output by its first
  // input's first timestamp (the AAC priming here), chapters with it; MP4 keeps its first at 0.
  EXPECT_NEAR(0, partChapters[0].start, 0.3);
  EXPECT_EQ("2024-07-18 09:20:00", partChapters[0].title);
  EXPECT_TRUE(CreationTime(part).starts_with("2024-07-18T01:20:00")) << CreationTime(part);
}

INSTANTIATE_TEST_SUITE_P(Types, Chaptered, ::testing::Values("mkv", "mp4"));

TEST_F(Record, ASourceThatCannotBeRetiredIsMergedOnceOverThreeRuns) {
  const struct {
    std::string what;
    std::vector<std::string> options;
    bool readOnlyFolder;  // else every ".old" name is taken
  } rows[] = {
      {"read-only folder", {}, true},
      {"read-only folder, -d", {"-d"}, true},
      {"\".old\" names taken", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.readOnlyFolder && !HasFileModes()) {
      SkipRow(row.what, "a folder cannot be made read-only here");
      continue;
    }
    RemoveAll(Out());
    RemoveAll(Rec());
    const std::vector<std::string> sources = {Segment("20240718080000"), Segment("20240718081000")};
    int packets = 0;
    for (const std::string& source : sources) {
      packets += ProbeVideoPackets(source);
      if (!row.readOnlyFolder) WriteFile(source + ".old", "an older file");
    }
    if (row.readOnlyFolder) {
      std::filesystem::permissions(FsPath(Rec()),
                                   std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove);
    }
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-o", Out(), Rec()});
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(run);
      const RunResult result = RunToolAsUser(args);
      EXPECT_EQ(1, result.exitCode) << result.output;  // the sources could not be retired
      EXPECT_EQ(packets, ProbeVideoPackets(Day())) << result.output;
      if (run > 1) {
        EXPECT_EQ(2, CountOccurrences(result.output, "- 已合并到 " + Day() + "，不再合并：")) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("=> 初次合并")) << result.output;
      }
    }
    for (const std::string& source : sources) EXPECT_TRUE(Exists(source));
    std::filesystem::permissions(FsPath(Rec()), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

TEST_F(Record, AFileThatCarriesARecordIsNoSegment) {
  Segment("20240718080000");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  // A day file copied back among the recordings under a segment's name (another run's output,
  // a template that names day files like segments).
  const std::string copy = Rec(DateName("20240719080000"));
  WriteFile(copy, ReadFile(Day()));
  const RunResult run = Tool({"-d"});
  EXPECT_NE(std::string::npos, run.output.find("警告：跳过已合并的文件（其中有合并记录）：" + copy)) << run.output;
  EXPECT_EQ(ReadFile(Day()), ReadFile(copy));
  EXPECT_FALSE(Exists(Day("19.mkv")));
}

TEST_F(Record, AfterAnInterruptOrAKillRightAfterTheMergeARerunMergesNothingTwice) {
  const struct {
    std::string name;
    int signal;
    std::string options;
    // An interrupt lets the day's disposal finish; a kill may land before it (then the rerun
    // finds the sources in the day file's record) or after it.
    bool retiredByTheFirstRun;
  } rows[] = {
      {"INT", SIGINT, "", true},
      {"TERM -d", SIGTERM, "-d", true},
      {"KILL", 9, "", false},
      {"KILL -d", 9, "-d", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.signal != 9 && !HasPosixSignals()) {
      SkipRow(row.name, "no interrupt can be sent to a process here");
      continue;
    }
    RemoveAll(Out());
    RemoveAll(Rec());
    const std::vector<std::string> sources = {Segment("20240718080000"), Segment("20240718081000")};
    const int packets = ProbeVideoPackets(sources[0]) + ProbeVideoPackets(sources[1]);
    Segment("20240719080000");  // a next day, which the interrupt stops
    // The signal goes to the tool when it says where the sources of the 18th go: their day file
    // is in place, and no ffmpeg runs.
    std::vector<std::string> args = {"-o", Out(), Rec()};
    if (!row.options.empty()) args.push_back(row.options);
    const RunResult first = RunToolAndSignalAt(
        args, [](const std::string& line) { return line == "- 正在删除源文件" || line == "- 正在重命名源文件"; },
        row.signal);
    EXPECT_NE(0, first.exitCode) << first.output;
    if (row.retiredByTheFirstRun) {
      for (const std::string& source : sources) EXPECT_FALSE(Exists(source)) << source;
    }
    const std::string dayAfterFirst = ReadFile(Day());

    const RunResult rerun = Tool(row.options.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-d"});
    EXPECT_EQ(0, rerun.exitCode) << rerun.output;
    EXPECT_EQ(std::string::npos, rerun.output.find("目标路径：" + Day())) << rerun.output;
    EXPECT_EQ(dayAfterFirst, ReadFile(Day()));
    EXPECT_EQ(packets, ProbeVideoPackets(Day()));
    for (const std::string& source : sources) {
      EXPECT_FALSE(Exists(source));
      EXPECT_EQ(row.options.empty(), Exists(source + ".old"));
    }
  }
}

TEST_F(Record, ACopyPutBackUnderItsNameIsTheSameRecording) {
  // Byte-identical copies of merged recordings, back under their own names (restored from a
  // backup, or from the .old files): new files, new inodes, the same recordings.
  const std::vector<std::string> sources = {Segment("20240718080000"), Segment("20240718081000")};
  ASSERT_EQ(0, Tool({}).exitCode);
  const int packets = ProbeVideoPackets(Day());
  for (const std::string& source : sources) std::filesystem::copy_file(FsPath(source + ".old"), FsPath(source));
  const RunResult rerun = Tool({"-d"});
  EXPECT_EQ(0, rerun.exitCode) << rerun.output;
  for (const std::string& source : sources) {
    EXPECT_NE(std::string::npos, rerun.output.find("- 已合并到 " + Day() + "，不再合并：" + source + "\n"))
        << rerun.output;
    EXPECT_FALSE(Exists(source));
  }
  EXPECT_EQ(packets, ProbeVideoPackets(Day()));
}

TEST_F(Record, AnOriginalMergedOnlyInPartIsNeverDeletedByALaterRun) {
  // A recording cut short inside (its index in front, its data ending at 95 %): the day file holds
  // what is readable of it, the original the rest. A later -d run may meet the original under
  // its own name: its ".old" name was taken, or the run that merged it was killed before it
  // was renamed.
  const auto makeCut = [&](const std::string& start) {
    const std::string model = MakeSegments(scratch_ / "model", "h264-aac", {"six.mp4"}, 6)[0];
    const std::string path = Rec(DateName(start));
    ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", model, "-c", "copy", "-movflags",
                             "faststart", "-f", "mp4", path})
                     .exitCode);
    std::filesystem::resize_file(FsPath(path), std::filesystem::file_size(FsPath(path)) * 95 / 100);
    WrittenAgo(path, kAtRest);
  };
  const struct {
    std::string how;
  } rows[] = {{".old taken"}, {"killed"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    RemoveAll(Out());
    RemoveAll(Rec());
    Segment("20240718080000");
    makeCut("20240718081000");
    const std::string cut = Rec(DateName("20240718081000"));
    const std::string original = ReadFile(cut);
    if (row.how == ".old taken") {
      WriteFile(cut + ".old", "an older recording of that name");
      const RunResult run = Tool({"-d"});
      EXPECT_NE(std::string::npos, run.output.find("警告：" + cut + ".old 已存在，原文件保留原名")) << run.output;
    } else {
      // The kill lands in the disposal, or just after it when the tool is quicker: either way
      // the day file is in place, and the original is met under its name below.
      const RunResult killed = RunToolAndSignalAt({"-d", "-o", Out(), Rec()},
                                                  [](const std::string& line) { return line == "- 正在删除源文件"; }, 9);
      ASSERT_TRUE(Exists(Day())) << killed.output;
      // Killed before it was renamed, or put back under its name: the later run meets it so.
      if (!Exists(cut)) std::filesystem::rename(FsPath(cut + ".old"), FsPath(cut));
    }
    ASSERT_TRUE(original == ReadFile(cut));
    const int packets = ProbeVideoPackets(Day());
    const RunResult later = Tool({"-d"});
    EXPECT_NE(std::string::npos, later.output.find("- 已部分合并到 " + Day() + "，不再合并，原文件保留：" + cut))
        << later.output;
    EXPECT_TRUE(original == ReadFile(Exists(cut) ? cut : cut + ".old")) << later.output;
    EXPECT_EQ(packets, ProbeVideoPackets(Day()));
  }
}

TEST_F(Record, AnOriginalThatChangesDuringTheDisposalIsLeftAsItIs) {
  // A segment cut short, merged for what it holds, then completed in place (an upload that
  // resumed) after the day file was put in place and before the original's turn to be kept:
  // renamed, the completed recording would be in a .old file no run merges.
  // Many sources before it fill the pipe of the tool's output, so that the tool waits in the
  // middle of its disposal until the test has changed the file.
  constexpr int kSources = 1500;
  const std::string model = scratch_ / "model.mp4";
  WriteSegment(model);
  std::filesystem::create_directories(FsPath(Rec()));
  for (int i = 0; i < kSources; ++i) {
    const int second = 8 * 3600 + i;
    std::filesystem::copy_file(FsPath(model), FsPath(Rec(fmt::format("01_20240718{:02}{:02}{:02}_20240718235959.mp4",
                                                                     second / 3600, second / 60 % 60, second % 60))));
  }
  const std::string whole = scratch_ / "whole.mp4";
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                           MakeSegments(scratch_ / "model", "h264-aac", {"six.mp4"}, 6)[0], "-c", "copy", "-movflags",
                           "faststart", "-f", "mp4", whole})
                   .exitCode);
  const std::string cut = Rec(DateName("20240718230000"));
  WriteFile(cut, ReadFile(whole).substr(0, std::filesystem::file_size(FsPath(whole)) * 95 / 100));
  WrittenAgo(cut, kAtRest);
  const RunResult run = RunToolAndActAt(
      {"-d", "-o", Out(), Rec()}, [](const std::string& line) { return line == "- 正在删除源文件"; },
      [&](ChildProcess&) {
        // Through a writer that lets others delete the file, as the tool has its sources open
        // for their disposal by then (on Windows an open that does not share deletion is refused).
        Result<FileWriter> writer = FileWriter::Create(cut);
        ASSERT_TRUE(writer.ok()) << writer.error().text;
        ASSERT_TRUE(writer.value().Write(ReadFile(whole)).ok());
        ASSERT_TRUE(writer.value().Close().ok());
      });
  EXPECT_EQ(1, run.exitCode) << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
  EXPECT_NE(std::string::npos, run.output.find("警告：源文件在读取后被改动或替换，保持不变：" + cut + "\n"));
  EXPECT_TRUE(ReadFile(whole) == ReadFile(cut));
  EXPECT_FALSE(Exists(cut + ".old"));
}

TEST_F(Record, ALinkIsNoSecondRecording) {
  const std::string a = Segment("20240718080000");
  const std::string b = Segment("20240718081000");
  const int packets = ProbeVideoPackets(a) + ProbeVideoPackets(b);
  // Found while searching, a symbolic link under a later time's name is no segment.
  const std::string symbolic = Rec(DateName("20240718120000"));
  const std::optional<std::string> noLink = MakeSymbolicLink(a, symbolic);
  if (noLink) SkipRow("a symbolic link", "none can be made here: " + *noLink);
  // A hard link elsewhere under another name is the same file.
  const std::string hard = scratch_ / ("copies/" + DateName("20240718123000"));
  std::filesystem::create_directories(FsPath(scratch_ / "copies"));
  std::filesystem::create_hard_link(FsPath(a), FsPath(hard));
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  if (!noLink) {
    EXPECT_NE(std::string::npos, run.output.find("警告：符号链接不作为视频文件，已跳过：" + symbolic + "\n"))
        << run.output;
  }
  EXPECT_EQ(packets, ProbeVideoPackets(Day()));
  EXPECT_EQ(2u, Chapters(Day()).size());

  // The next run finds the recording under its other name: the day file holds it already.
  const std::string day = ReadFile(Day());
  const RunResult rerun = RunTool({"-d", "-o", Out(), scratch_ / "copies"});
  ASSERT_EQ(0, rerun.exitCode) << rerun.output;
  EXPECT_NE(std::string::npos, rerun.output.find("- 已合并到 " + Day() + "，不再合并：" + hard + "\n")) << rerun.output;
  EXPECT_EQ(day, ReadFile(Day()));
  EXPECT_FALSE(Exists(hard));
}

TEST_F(Record, ARerunReadsTheRecordOfEveryPartOfTheDay) {
  // Two formats: 18.mkv and "18 (2).mkv". The sources stay (read-only share), so every rerun
  // finds all of them again.
  const std::vector<std::string> sources = {Segment("20240718080000"), Segment("20240718081000", "h265-aac")};
  ASSERT_EQ(0, Tool({}).exitCode);
  for (const std::string& source : sources) std::filesystem::rename(FsPath(source + ".old"), FsPath(source));
  const std::string first = ReadFile(Day());
  const std::string second = ReadFile(Day("18 (2).mkv"));
  const RunResult rerun = Tool({"-d"});
  ASSERT_EQ(0, rerun.exitCode) << rerun.output;
  EXPECT_NE(std::string::npos, rerun.output.find("- 已合并到 " + Day() + "，不再合并：" + sources[0])) << rerun.output;
  EXPECT_NE(std::string::npos, rerun.output.find("- 已合并到 " + Day("18 (2).mkv") + "，不再合并：" + sources[1]))
      << rerun.output;
  EXPECT_EQ(first, ReadFile(Day()));
  EXPECT_EQ(second, ReadFile(Day("18 (2).mkv")));
  for (const std::string& source : sources) EXPECT_FALSE(Exists(source));
}

TEST_F(Record, AnotherCamerasRecordingOfTheSameNameAndSizeIsItsOwnAndNeverJoinsTheDayFile) {
  const std::string name = DateName("20240718080000");
  const std::string cam1 = MakeSegments(scratch_ / "cam1", "h264-aac", {name})[0];
  ASSERT_EQ(0, RunTool({"-d", "-o", Out(), scratch_ / "cam1"}).exitCode);
  // The other camera's file, a night later: the same name and size, other bytes, the same hours.
  const std::string cam2 = MakeSegments(scratch_ / "cam2", "h264-aac", {name})[0];
  std::string bytes = ReadFile(cam2);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  WriteFile(cam2, bytes);
  const std::string day = ReadFile(Day());
  const RunResult refused = RunTool({"-d", "-o", Out(), scratch_ / "cam2"});
  EXPECT_EQ(1, refused.exitCode) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("错误：2024-07-18 的录像来自多个摄像头，" + cam2 + " 与 " + Day() +
                                                   " 中的 " + name + " 的录制时间重叠"))
      << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("请在 -f 的模板中加入 {camera}")) << refused.output;
  EXPECT_EQ(day, ReadFile(Day()));
  EXPECT_TRUE(Exists(cam2));

  // In a file of its own it is a recording of its own, not one merged already.
  const RunResult own = RunTool({"-d", "-f", "{camera}/yyyy-MM/dd", "-o", Out(), scratch_ / "cam2"});
  ASSERT_EQ(0, own.exitCode) << own.output;
  EXPECT_EQ(std::string::npos, own.output.find("已合并到")) << own.output;
  EXPECT_EQ(ProbeVideoPackets(Day()), ProbeVideoPackets(Out("cam2/2024-07/18.mkv")));
  EXPECT_FALSE(Exists(cam2));
}

TEST_F(Record, ADryRunRetiresNothingTheDayFileHolds) {
  const std::string source = Segment("20240718080000");
  ASSERT_EQ(0, Tool({}).exitCode);
  std::filesystem::rename(FsPath(source + ".old"), FsPath(source));
  const RunResult dry = Tool({"-n", "-d"});
  ASSERT_EQ(0, dry.exitCode) << dry.output;
  EXPECT_NE(std::string::npos, dry.output.find("- 已合并到 " + Day() + "，不再合并：" + source + "\n")) << dry.output;
  EXPECT_NE(std::string::npos, dry.output.find("  - 将删除：" + source + "\n")) << dry.output;
  EXPECT_TRUE(Exists(source));
}

TEST_F(Record, WhatAnEarlierRunLeftBesideTheDayFileIsRemovedAlsoWhenNothingIsNew) {
  // A run killed right after putting the day file in place leaves its unfinished files and its
  // lock file; the source is still there, and the day file holds it.
  const std::string source = Segment("20240718080000");
  ASSERT_EQ(0, Tool({}).exitCode);
  std::filesystem::rename(FsPath(source + ".old"), FsPath(source));
  for (const std::string& leftover : {Day() + ".tmp", Day() + ".tmp.swp", Out("2024-07/.18.mkv.lock")}) {
    WriteFile(leftover, "left behind");
  }
  const RunResult run = Tool({});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("提示：已删除上次运行留下的临时文件：" + Day() + ".tmp\n"))
      << run.output;
  EXPECT_EQ((std::vector<std::string>{"18.mkv"}), ListFolder(Out("2024-07")));
  EXPECT_TRUE(Exists(source + ".old"));
}

TEST_F(Record, ASecondsFormNameIsDatedOnTheWallClockOfItsZoneAtItsInstant) {
  const struct {
    std::string zone;
    std::string seconds;
    std::string day;    // the day file, below the output folder
    std::string title;  // its chapter
  } rows[] = {
      {"Europe/Berlin", "1721296800", "2024-07/18.mkv", "2024-07-18 12:00:00"},  // summer time
      {"Europe/Berlin", "1721341800", "2024-07/19.mkv", "2024-07-19 00:30:00"},  // just past midnight
      {"Europe/Berlin", "1711846800", "2024-03/31.mkv", "2024-03-31 03:00:00"},  // as the clocks go forward
      {"America/New_York", "1721275199", "2024-07/17.mkv", "2024-07-17 23:59:59"},
      {"America/New_York", "1705536000", "2024-01/17.mkv", "2024-01-17 19:00:00"},  // winter
      {"Asia/Singapore", "1721296800", "2024-07/18.mkv", "2024-07-18 18:00:00"},
  };
  if (!CanSetTheToolsZone()) GTEST_SKIP() << "the tool's zone cannot be set here";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.zone + " " + row.seconds);
    RemoveAll(Out());
    RemoveAll(Rec());
    const ScopedZone zone(row.zone);
    MakeSegments(Rec(), "h264-aac", {"10M00S_" + row.seconds + ".mp4"});
    const RunResult run = Tool({});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::vector<ChapterSeen> chapters = Chapters(Out(row.day));
    ASSERT_EQ(1u, chapters.size()) << run.output;
    EXPECT_EQ(row.title, chapters[0].title);
  }
}

}  // namespace
}  // namespace sequelle::testing
