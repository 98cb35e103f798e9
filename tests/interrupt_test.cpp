// Interrupts at the moments that matter, with a scripted stand-in ffmpeg (and untrunc): what
// stays on disk must always hold every recording once, and the run must end.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Interrupts : public RecordingsTest {
 protected:
  void SetUp() override {
    if (ToolInterrupts().empty()) GTEST_SKIP() << "no interrupt can be sent to the tool here";
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg is needed for the merges";
  }
  // The interrupt that stops a run: SIGTERM on Linux; Ctrl+C under Wine.
  static ToolInterrupt Stop() { return ToolInterrupts().back(); }
  static std::string Warning() { return "警告：运行被中断（信号 " + Stop().number + "）"; }
  // Runs the tool (-o out ARGS... rec) in a process group of its own, waits until `waitFor`
  // exists, then sends `signal` to the tool alone and makes the file Sent(); returns the tool's
  // exit status. A stand-in that must still run when the signal comes waits for Sent().
  int RunAndSignalWhen(const std::string& waitFor, const std::string& signal, const std::vector<std::string>& args) {
    const std::string script = R"(
set -m
log=$1; wait_for=$2; signal=$3; sent=$4; shift 4
"$@" > "$log" 2>&1 &
pid=$!
until [ -e "$wait_for" ] || ! kill -0 $pid 2>/dev/null; do sleep 0.005; done
kill -s "$signal" $pid
touch "$sent"
wait $pid
echo $?)";
    std::vector<std::string> argv = {
        "bash", "-c", script, "bash", HostPath(scratch_ / "log"), HostPath(waitFor), signal, HostPath(Sent())};
    for (const std::string& part : ToolOnHost()) argv.push_back(part);
    argv.insert(argv.end(), {"-o", Out()});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Rec());
    return std::atoi(RunHost(argv).output.c_str());
  }
  std::string Log() const { return ReadFile(scratch_ / "log"); }
  std::string Sent() const { return scratch_ / "signal-sent"; }
  FakeFfmpeg ffmpeg_{scratch_};
};

// Windows has no gentle stop for a child without a console of its own: ffmpeg is ended at once
// there, so only its end is checked.
TEST_F(Interrupts, AnFfmpegThatIgnoresTheInterruptIsKilledAfterTheGraceTime) {
  const std::string a = ShortSegment("20240718080000");
  ffmpeg_.SetBehaviour("trap '' INT TERM; touch \"$TARGET\" '" + HostPath(scratch_ / "ready") + "'; exec sleep 60\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop().exitCode, RunAndSignalWhen(scratch_ / "ready", Stop().signal, {})) << Log();
  const auto took = std::chrono::steady_clock::now() - started;
  if (HasPosixSignals()) {
    EXPECT_GT(took, std::chrono::seconds(4)) << "killed before the grace time was over";
  }
  EXPECT_LT(took, std::chrono::seconds(30)) << "never killed";
  EXPECT_NE(std::string::npos, Log().find(Warning())) << Log();
  EXPECT_EQ((std::vector<std::string>{}), ListFolder(Out("2024-07")));
  EXPECT_TRUE(Exists(a));
}

TEST_F(Interrupts, DuringAnAppendTheOldDayFileStaysAndNothingUnfinishedIsLeft) {
  const std::string day = Out("2024-07/18.mkv");
  ShortSegment("20240718080000");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  const std::string before = ReadFile(day);
  const std::string a = ShortSegment("20240718090000");
  // The append (into the .swp beside the new part) starts writing and hangs.
  ffmpeg_.SetBehaviour("if [[ $TARGET == *.swp ]]; then : > \"$TARGET\"; touch '" + HostPath(scratch_ / "ready") +
                       "'; exec sleep 60; fi\n");
  EXPECT_EQ(Stop().exitCode, RunAndSignalWhen(scratch_ / "ready", Stop().signal, {"-d"})) << Log();
  EXPECT_EQ(before, ReadFile(day));
  EXPECT_EQ((std::vector<std::string>{"18.mkv"}), ListFolder(Out("2024-07")));
  EXPECT_TRUE(Exists(a));
}

TEST_F(Interrupts, DuringARepairTheRepairedCopyIsRemoved) {
  const std::string a = ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240718081000");
  // The repair ignores the interrupt and finishes with a good copy once it came.
  WriteProgram(ffmpeg_.binFolder() + "/untrunc",
               "#!/bin/bash\n[[ $1 == -V ]] && exit 0\ntrap '' INT TERM\ncp \"$3\" \"$2\"\ntouch '" +
                   HostPath(scratch_ / "repairing") + "'\nuntil [ -e '" + HostPath(Sent()) +
                   "' ]; do sleep 0.01; done\nexit 0\n");
  ffmpeg_.SetBehaviour("echo 'moov atom not found' >&2; echo \"Impossible to open '" + b + "'\" >&2; exit 1\n");
  EXPECT_EQ(Stop().exitCode, RunAndSignalWhen(scratch_ / "repairing", Stop().signal, {"-fix", "-d"})) << Log();
  EXPECT_NE(std::string::npos, Log().find("提示：正在尝试自动修复视频文件")) << Log();
  EXPECT_FALSE(Exists(b + ".fix"));
  EXPECT_EQ(1, ffmpeg_.Runs());
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));
  EXPECT_EQ((std::vector<std::string>{}), ListFolder(Out("2024-07")));
}

TEST_F(Interrupts, DuringDisposalTheDayIsFinishedThenTheRunStops) {
  // Day 18 has many sources; the test stops reading the tool's output once their disposal has
  // begun, so the tool blocks on the full pipe in the middle of it, and is signalled there.
  constexpr int kSources = 1500;
  const std::string model = scratch_ / "model.mp4";
  WriteSegment(model);
  std::filesystem::create_directories(FsPath(Rec()));
  for (int i = 0; i < kSources; ++i) {
    const int second = 8 * 3600 + i;  // one recording a second from 08:00:00
    std::filesystem::copy_file(FsPath(model), FsPath(Rec(fmt::format("01_20240718{:02}{:02}{:02}_20240718235959.mp4",
                                                                     second / 3600, second / 60 % 60, second % 60))));
  }
  const std::string nextDay = ShortSegment("20240719080000");
  const std::string script = R"(
fifo=$1; log=$2; signal=$3; shift 3
mkfifo "$fifo"
"$@" > "$fifo" 2>&1 &
pid=$!
exec 3< "$fifo"
while IFS= read -r line <&3; do
  printf '%s\n' "$line" >> "$log"
  [[ $line == "- 正在重命名源文件" ]] && break
done
kill -s "$signal" $pid
cat <&3 >> "$log"
wait $pid
echo $?)";
  std::vector<std::string> argv = {
      "bash", "-c", script, "bash", HostPath(scratch_ / "fifo"), HostPath(scratch_ / "log"), Stop().signal};
  for (const std::string& part : ToolOnHost()) argv.push_back(part);
  argv.insert(argv.end(), {"-o", Out(), Rec()});
  const RunResult run = RunHost(argv);
  EXPECT_EQ(Stop().exitCode, std::atoi(run.output.c_str()))
      << Log().substr(Log().size() > 3000 ? Log().size() - 3000 : 0);
  int renamed = 0;
  for (const std::string& name : ListFolder(Rec())) renamed += name.ends_with(".old") ? 1 : 0;
  EXPECT_EQ(kSources, renamed);
  EXPECT_EQ(kSources, CountOccurrences(Log(), "  - 重命名："));
  EXPECT_EQ(1, CountOccurrences(Log(), "- 操作完成！"));
  EXPECT_TRUE(Log().ends_with("- 操作完成！\n\n" + Warning() +
                              "，已停止。未完成的合并已清除，尚未处理的源文件保持不变。\n"))
      << Log().substr(Log().size() > 500 ? Log().size() - 500 : 0);
  EXPECT_TRUE(Exists(nextDay));
  EXPECT_FALSE(Exists(Out("2024-07/19.mkv")));
}

TEST_F(Interrupts, ASignalThatComesDuringTheLastDaysDisposalStillEndsTheRunAsInterrupted) {
  // Wine does a Windows program's renames and deletions in its server, where no ptrace sees them.
  if (!HasPosixSignals()) GTEST_SKIP() << "the signal rides on a system call of the tool's, which only Linux shows";
  if (!HaveProgram("strace") || RunProgram({"strace", "-qq", "-o", "/dev/null", "true"}).exitCode != 0) {
    GTEST_SKIP() << "strace is needed, and ptrace allowed";
  }
  const struct {
    std::string name;
    std::vector<std::string> options;
    std::string call;  // the system call on the last source that brings the signal
  } rows[] = {{"at the last rename", {}, "renameat2"}, {"at the last deletion", {"-d"}, "unlink"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RunProgram({"rm", "-rf", Out(), Rec()});
    const std::string a = ShortSegment("20240718080000");
    const std::string b = ShortSegment("20240718081000");
    // strace sends the signal as the tool enters the call (which then goes ahead).
    std::vector<std::string> argv = {"strace",   "-qq", "-o", "/dev/null",
                                     "-P",       b,     "-e", "inject=" + row.call + ":signal=SIGTERM",
                                     ToolPath(), "-o",  Out()};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    argv.push_back(Rec());
    const char* sanitizer = std::getenv("ASAN_OPTIONS");  // LeakSanitizer cannot run under ptrace
    ScopedEnv noLeakCheck("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    const RunResult run = RunProgram(argv);
    EXPECT_EQ(143, run.exitCode) << run.output;
    EXPECT_TRUE(run.output.ends_with(
        "- 操作完成！\n\n警告：运行被中断（信号 15），已停止。未完成的合并已清除，尚未处理的源文件保持不变。\n"))
        << run.output;
    for (const std::string& source : {a, b}) {
      EXPECT_FALSE(Exists(source)) << source;
      EXPECT_EQ(row.options.empty(), Exists(source + ".old")) << source;
    }
  }
}

}  // namespace
}  // namespace sequelle::testing
