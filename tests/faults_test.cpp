// Interrupts, a full disk and hostile file names: whatever happens, every recording stays on
// disk as a source, a ".old" file or inside a target.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

#include "helpers/date_time.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

// 01_<start>_<start + 1 min>.mp4 for the recording `minutes` after 2024-07-18 00:00.
std::string NameAtMinute(int minutes, int day = 18) {
  auto text = [](LocalDateTime time) {
    const CivilTime c = ToCivil(time);
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  };
  const LocalDateTime start = *AddSeconds(*MakeLocalDateTime({2024, 7, day}), minutes * 60);
  return "01_" + text(start) + "_" + text(*AddSeconds(start, 60)) + ".mp4";
}

class Faults : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  int CountEndingIn(const std::string& folder, const std::string& suffix) {
    int count = 0;
    for (const std::string& name : ListFolder(folder)) count += name.ends_with(suffix) ? 1 : 0;
    return count;
  }
  // `count` recordings of one day, copies of one 10-second segment: a merge that takes a while.
  // (Hard links would be one file, which a run merges once.)
  void LongDay(int count) {
    const std::string seed = MakeSegments(scratch_ / "seed", "h264-aac", {"seed.mp4"}, 10)[0];
    std::filesystem::create_directories(FsPath(Rec()));
    for (int i = 0; i < count; ++i) std::filesystem::copy_file(FsPath(seed), FsPath(Rec(NameAtMinute(i))));
  }
  // Runs the tool in a process group of its own and sends `signal` to the group (or to the
  // tool alone) once the merge is under way; returns the tool's exit status.
  int InterruptMidMerge(const std::string& signal, bool wholeGroup) {
    const std::string script = R"(
set -m
out=$1; log=$2; signal=$3; whom=$4; shift 4
"$@" > "$log" 2>&1 &
pid=$!
until [ -e "$out/2024-07/18.mkv.tmp" ] || ! kill -0 $pid 2>/dev/null; do sleep 0.005; done
if [ "$whom" = group ]; then kill -s "$signal" -- -$pid; else kill -s "$signal" $pid; fi
wait $pid
echo $?)";
    std::vector<std::string> argv = {"bash",  "-c",   script, "bash", HostPath(Out()), HostPath(scratch_ / "log"),
                                     signal, wholeGroup ? "group" : "tool"};
    for (const std::string& part : ToolOnHost()) argv.push_back(part);
    argv.insert(argv.end(), {"-o", Out(), Rec()});
    return std::atoi(RunHost(argv).output.c_str());
  }
};

TEST_F(Faults, CtrlCMidMergeLeavesNoTemporaryFileAndNoDisposedSource) {
  if (ToolInterrupts().empty()) GTEST_SKIP() << "no interrupt can be sent to the tool here";
  LongDay(600);
  EXPECT_EQ(130, InterruptMidMerge("INT", true)) << ReadFile(scratch_ / "log");
  const std::string log = ReadFile(scratch_ / "log");
  EXPECT_NE(std::string::npos, log.find("警告：运行被中断（信号 2）")) << log;
  EXPECT_EQ((std::vector<std::string>{}), ListFolder(Out("2024-07")));
  EXPECT_EQ(0, CountEndingIn(Rec(), ".old"));
  EXPECT_EQ(600u, ListFolder(Rec()).size());

  const RunResult rerun = RunTool({"-o", Out(), Rec()});
  EXPECT_NE(std::string::npos, rerun.output.find("- 操作完成！")) << rerun.output;
  EXPECT_NEAR(6000, ProbeSeconds(Out("2024-07/18.mkv")), 2);
  EXPECT_EQ(600, CountEndingIn(Rec(), ".old"));
}

// Every interrupt the tool gets here (under Wine the console's Ctrl+C alone), sent to the tool and
// not to ffmpeg: ffmpeg, which writes into the output folder, is stopped by the tool.
TEST_F(Faults, AnInterruptSentToTheToolAloneStopsFfmpegToo) {
  if (ToolInterrupts().empty()) GTEST_SKIP() << "no interrupt can be sent to the tool here";
  LongDay(600);
  for (const ToolInterrupt& interrupt : ToolInterrupts()) {
    SCOPED_TRACE(interrupt.signal);
    RemoveAll(Out());
    EXPECT_EQ(interrupt.exitCode, InterruptMidMerge(interrupt.signal, false)) << ReadFile(scratch_ / "log");
    EXPECT_EQ((std::vector<std::string>{}), ListFolder(Out("2024-07")));
    EXPECT_EQ(0, CountEndingIn(Rec(), ".old"));
    EXPECT_FALSE(AProgramRunsWith(Out())) << "ffmpeg still runs";
  }
}

// The tool killed outright (the OOM killer, a supervisor's SIGKILL), with nothing to pass on: its
// ffmpeg dies with it, so that no unfinished merge is written on behind the next run's back.
TEST_F(Faults, AToolKilledOutrightTakesItsFfmpegWithIt) {
  if (!HasPosixSignals()) GTEST_SKIP() << "no SIGKILL here (Windows ends the tool's children through its job)";
  // A killed tool cannot remove its concat list: it stays in the test's own folder.
  std::filesystem::create_directories(FsPath(scratch_ / "tmp"));
  const ScopedTempDirectory temp(scratch_ / "tmp");
  // An ffmpeg that would write on for good: only the tool's end can end it.
  ShortSegment("20240718080000");
  FakeFfmpeg ffmpeg(scratch_, "touch \"$TARGET\"; while :; do sleep 0.1; done\n");
  EXPECT_EQ(128 + 9, InterruptMidMerge("KILL", false)) << ReadFile(scratch_ / "log");
  // The kernel ends it as the tool goes; that end is waited for, never slept on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (AProgramRunsWith(Out()) && std::chrono::steady_clock::now() < deadline) {
  }
  const bool survived = AProgramRunsWith(Out());
  EXPECT_FALSE(survived) << "ffmpeg still runs";
  if (survived) RunHost({"pkill", "-KILL", "-f", HostPath(Out())});
}

// A small tmpfs for the output: the first day fits, the second does not.
class FullDisk : public Faults {
 protected:
  void SetUp() override {
    Faults::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(FsPath(Disk()));
    if (const std::optional<std::string> refused = MountSmallDisk(Disk(), "400k")) {
      GTEST_SKIP() << "cannot mount a small disk here: " << *refused;
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) UnmountDisk(Disk());
  }
  // Where the small disk is mounted.
  virtual std::string Disk() const { return Out(); }
  // The bytes of each file, to compare after the run.
  static std::map<std::string, std::string> Contents(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> contents;
    for (const std::string& path : paths) contents[path] = ReadFile(path);
    return contents;
  }
  bool mounted_ = false;
};

// The small disk for one camera's files only (out/cam1, with the template kPerCamera), the
// other camera's on the disk of the test's folder.
class OneCameraOnAFullDisk : public FullDisk {
 protected:
  void SetUp() override {
    FullDisk::SetUp();
    if (IsSkipped()) return;
    if (InspectPath(Out("cam1")).identity.device == InspectPath(Out()).identity.device) {
      GTEST_SKIP() << "the small disk has the identity of the disk it is mounted on here";
    }
  }
  std::string Disk() const override { return Out("cam1"); }
  static constexpr const char* kPerCamera = "{camera}/yyyy-MM/dd";
};

// Counts the lines of `output` that begin with `start`.
int LinesStartingWith(const std::string& output, const std::string& start) {
  int count = 0;
  for (const std::string& line : Lines(output)) count += line.starts_with(start) ? 1 : 0;
  return count;
}

TEST_F(OneCameraOnAFullDisk, ADayThatDoesNotFitIsNotTriedNorAreTheDaysAfterItOnThatDisk) {
  // cam1's days go to the small disk: the 18th fits, the 19th does not, the 20th would, but
  // comes after; cam2's go to another disk.
  const std::vector<std::string> day18 = MakeSegments(Rec("cam1"), "h264-aac", {NameAtMinute(0), NameAtMinute(10)}, 2);
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back(NameAtMinute(i * 10, 19));
  std::vector<std::string> untried = MakeSegments(Rec("cam1"), "h264-aac", names, 10);
  untried.push_back(MakeSegments(Rec("cam1"), "h264-aac", {NameAtMinute(0, 20)}, 2)[0]);
  const std::vector<std::string> other =
      MakeSegments(Rec("cam2"), "h264-aac", {NameAtMinute(0, 19), NameAtMinute(0, 20)}, 2);
  const std::map<std::string, std::string> before = Contents(untried);
  // Quiet, as a nightly job runs: every line that says why must be there all the same.
  const RunResult run = RunTool({"-q", "-d", "-f", kPerCamera, "-o", Out(), Rec("cam1"), Rec("cam2")});
  ASSERT_EQ(1, run.exitCode) << run.output;
  EXPECT_NEAR(4.0, ProbeSeconds(Out("cam1/2024-07/18.mkv")), 0.4);
  EXPECT_EQ((std::vector<std::string>{"18.mkv"}), ListFolder(Out("cam1/2024-07")));
  for (const std::string& source : day18) EXPECT_FALSE(Exists(source));
  for (const auto& [source, bytes] : before) EXPECT_TRUE(Exists(source) && bytes == ReadFile(source)) << source;
  EXPECT_NEAR(2.0, ProbeSeconds(Out("cam2/2024-07/19.mkv")), 0.4);
  EXPECT_NEAR(2.0, ProbeSeconds(Out("cam2/2024-07/20.mkv")), 0.4);
  for (const std::string& source : other) EXPECT_FALSE(Exists(source));

  EXPECT_EQ(1, LinesStartingWith(run.output, "错误：磁盘空间不足，2024-07-19 不合并，源文件保持不变：需要 "))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("（5 个新视频共 ")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("所在的磁盘只剩 ")) << run.output;
  EXPECT_EQ(
      1, CountOccurrences(run.output,
                          "错误：" + Out("cam1/2024-07") +
                              " 所在的磁盘空间不足，本次运行不再合并输出到这个磁盘的其余日期，它们的源文件保持不变\n"))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("合并失败")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("=> 本次合并：成功 3 天，失败 0 天，2 天因磁盘空间不足未合并，"))
      << run.output;
}

TEST_F(FullDisk, AnAppendThatDoesNotFitIsNotTriedAndKeepsTheOldDayFileByteForByte) {
  // The old day and the new part would fit side by side; with the joined file they do not.
  MakeSegments(Rec(), "h264-aac", {NameAtMinute(0, 18)}, 2);
  MakeSegments(Rec(), "h264-aac", {NameAtMinute(0, 19)}, 10);
  ASSERT_EQ(0, RunTool({"-d", "-o", Out(), Rec()}).exitCode);
  const std::string day = Out("2024-07/19.mkv");
  const std::string before = ReadFile(day);
  // The 18th's append fits, the 19th's comes next and does not.
  MakeSegments(Rec(), "h264-aac", {NameAtMinute(30, 18)}, 2);
  const std::vector<std::string> later = MakeSegments(Rec(), "h264-aac", {NameAtMinute(30, 19)}, 10);
  const std::map<std::string, std::string> sources = Contents(later);
  const RunResult run = RunTool({"-q", "-d", "-o", Out(), Rec()});
  EXPECT_EQ(1, run.exitCode) << run.output;
  EXPECT_NEAR(4.0, ProbeSeconds(Out("2024-07/18.mkv")), 0.4);
  EXPECT_EQ(1, LinesStartingWith(run.output, "错误：磁盘空间不足，2024-07-19 不合并，源文件保持不变：需要 "))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("，追加时重写已有的合并文件 ")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("二次合并失败")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("=> 本次合并：成功 1 天，失败 0 天，1 天因磁盘空间不足未合并，"))
      << run.output;
  EXPECT_EQ(before, ReadFile(day));
  EXPECT_EQ((std::vector<std::string>{"18.mkv", "19.mkv"}), ListFolder(Out("2024-07")));
  for (const auto& [source, bytes] : sources) EXPECT_TRUE(Exists(source) && bytes == ReadFile(source)) << source;
}

TEST_F(OneCameraOnAFullDisk, AWriteThatRunsOutOfSpaceStopsTheDaysAfterItOnThatDiskOnly) {
  // Room by the figures, and then another program takes it while ffmpeg writes: ffmpeg says so
  // as it does on a full disk, and exits with 0 all the same.
  const std::vector<std::string> cam1 =
      MakeSegments(Rec("cam1"), "h264-aac", {NameAtMinute(0, 18), NameAtMinute(0, 19), NameAtMinute(0, 20)}, 2);
  const std::vector<std::string> cam2 = MakeSegments(Rec("cam2"), "h264-aac", {NameAtMinute(0, 19)}, 2);
  const std::map<std::string, std::string> before = Contents(cam1);
  FakeFfmpeg ffmpeg(scratch_, R"(case "$TARGET" in
*cam1*18.mkv.tmp) head -c 1000000 /dev/zero > "$TARGET" 2>/dev/null
  echo "[matroska @ 0x55] Error writing trailer of $TARGET: No space left on device" >&2
  exit 0;;
esac
)");
  const RunResult run = RunTool({"-q", "-d", "-f", kPerCamera, "-o", Out(), Rec("cam1"), Rec("cam2")});
  ASSERT_EQ(1, run.exitCode) << run.output;
  EXPECT_EQ(1, CountOccurrences(run.output, "- 合并失败！（磁盘空间不足）\n")) << run.output;
  EXPECT_EQ(
      1, CountOccurrences(run.output,
                          "错误：" + Out("cam1/2024-07") +
                              " 所在的磁盘空间不足，本次运行不再合并输出到这个磁盘的其余日期，它们的源文件保持不变\n"))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("=> 本次合并：成功 1 天，失败 1 天，2 天因磁盘空间不足未合并，"))
      << run.output;
  EXPECT_EQ((std::vector<std::string>{}), ListFolder(Out("cam1/2024-07")));
  for (const auto& [source, bytes] : before) EXPECT_TRUE(Exists(source) && bytes == ReadFile(source)) << source;
  EXPECT_NEAR(2.0, ProbeSeconds(Out("cam2/2024-07/19.mkv")), 0.4);
  EXPECT_FALSE(Exists(cam2[0]));
}

TEST_F(Faults, HostileNamesAreMergedAndDisposedOfOrLeftAloneWithAReason) {
  const std::vector<std::string> folders = {"it's",
                                            "say \"hi\"",
                                            "back\\slash",
                                            "sp ace",
                                            "tab\there",
                                            "监控 录像",
                                            "-leading",
                                            "bad\xff\xfe bytes",
                                            "$(touch pwned)",
                                            std::string(255, 'x'),
                                            "ends in a blank ",
                                            "ends in a dot.",
                                            "a.",
                                            "..."};
  std::vector<std::string> sources;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!NameAllowed(folders[i])) {
      SkipRow(folders[i], "no folder can have this name here");
      continue;
    }
    sources.push_back(MakeSegments(Rec(folders[i]), "h264-aac", {NameAtMinute(static_cast<int>(i))})[0]);
  }
  // A 255-byte name in the seconds form (zeros before the count): it merges, but its ".old"
  // name would be too long, so it stays as it is.
  const std::string longName = "00M10S_" + std::string(255 - 7 - 10 - 4, '0') + "1721300000.mp4";
  ASSERT_EQ(255u, longName.size());
  const std::string longSource = MakeSegments(scratch_ / "direct", "h264-aac", {longName})[0];
  const RunResult run = RunTool({"-o", Out(), Rec(), longSource}, scratch_.path());
  ASSERT_EQ(1, run.exitCode) << run.output;
  EXPECT_NEAR(2.0 * (sources.size() + 1), ProbeSeconds(Out("2024-07/18.mkv")), 0.5);
  for (const std::string& source : sources) EXPECT_TRUE(Exists(source + ".old")) << source;
  EXPECT_NE(std::string::npos,
            run.output.find("  - 无法操作：" + longSource + " -> " + SystemText(SystemError::kNameTooLong) + "\n"))
      << run.output;
  EXPECT_TRUE(Exists(longSource));
  EXPECT_FALSE(Exists(scratch_ / "pwned"));
}

TEST_F(Faults, AnUnreadableSegmentThatFfmpegCannotNameBackFailsItsDayAndIsLeftAlone) {
  if (!NamesMayHoldAnyBytes()) GTEST_SKIP() << "no name here holds bytes that are no UTF-8";
  const std::string good = MakeSegments(Rec(), "h264-aac", {NameAtMinute(0)})[0];
  const std::string bad = MakeSegments(Rec("bad\xff"), "garbage", {NameAtMinute(10)})[0];
  const RunResult run = RunTool({"-ie", "-d", "-o", Out(), Rec()});
  EXPECT_NE(std::string::npos, run.output.find("错误：ffmpeg 报告的文件不在合并列表中：")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("- 合并失败！"));
  EXPECT_TRUE(Exists(good));
  EXPECT_TRUE(Exists(bad));
}

}  // namespace
}  // namespace sequelle::testing
