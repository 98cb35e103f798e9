// Which files are segments, and runs that meet each other: the same file reached twice, things
// that are no regular files, the run's own day files, recordings still being written, and two
// runs writing one day file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

// A stand-in merge that writes what its inputs hold, one after the other, so that a day file
// shows which recordings it holds and how often.
const std::string kConcatenates =
    "sleep 0.05; sed -n \"s/^file '\\(.*\\)'$/\\1/p\" \"$LIST\" | while IFS= read -r f; do cat -- \"$f\"; done > "
    "\"$TARGET\"; exit 0\n";

class Discovery : public RecordingsTest {
 protected:
  std::string Source(const std::string& start, const std::string& folder = "") {
    const std::string path = (folder.empty() ? Rec() : folder) + "/" + DateName(start);
    WriteFile(path, "<" + start + (folder.empty() ? "" : folder.substr(folder.rfind('/'))) + ">");
    return path;
  }
  FakeFfmpeg ffmpeg_{scratch_, kConcatenates};
};

TEST_F(Discovery, AFileReachedTwiceIsMergedOnce) {
  const std::string a = Source("20240718080000");
  Source("20240718081000");
  ASSERT_EQ(0, ::symlink(Rec().c_str(), (scratch_ / "linked").c_str()));
  ::mkdir((scratch_ / "hard").c_str(), 0755);
  ASSERT_EQ(0, ::link(a.c_str(), (scratch_ / "hard/01_20240718080000_20240718081000.mp4").c_str()));
  const RunResult run = RunTool({"-o", Out(), Rec(), a, Rec(), scratch_ / "linked", scratch_.path()});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 2 个文件")) << run.output;
  EXPECT_EQ("<20240718080000><20240718081000>", ReadFile(Out() + "/2024-07/18.mkv"));
}

TEST_F(Discovery, FifosAndDevicesAreNoSegments) {
  Source("20240718080000");
  ASSERT_EQ(0, ::mkfifo((Rec() + "/01_20240718090000_20240718091000.mp4").c_str(), 0644));
  ASSERT_EQ(0, ::mkfifo((scratch_ / "01_20240718100000_20240718101000.mp4").c_str(), 0644));
  const RunResult run = RunTool({"-o", Out(), Rec(), scratch_ / "01_20240718100000_20240718101000.mp4", "/dev/null"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("警告：不是普通文件，已跳过：" + scratch_ / "01_20240718100000_20240718101000.mp4" + "\n"));
  EXPECT_NE(std::string::npos, run.output.find("警告：不是普通文件，已跳过：/dev/null\n"));
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 1 个文件")) << run.output;
  EXPECT_EQ("<20240718080000>", ReadFile(Out() + "/2024-07/18.mkv"));
}

TEST_F(Discovery, ARecordingThatEndsInTheFutureIsLeftForALaterRun) {
  const std::string done = Source("20240718080000");
  const std::string running = Rec() + "/01_20240718090000_29990101000000.mp4";
  WriteFile(running, "<still recording>");
  const std::string seconds = Rec() + "/10M00S_" + std::to_string(std::time(nullptr) - 60) + ".mp4";
  WriteFile(seconds, "<started a minute ago>");
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("警告：录制尚未结束，留待以后合并：" + running + "\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("警告：录制尚未结束，留待以后合并：" + seconds + "\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("将要合并 1 个视频")) << run.output;
  EXPECT_TRUE(Exists(running));
  EXPECT_TRUE(Exists(seconds));
  EXPECT_FALSE(Exists(done));
}

TEST_F(Discovery, ARunWaitsForAnotherThatHoldsTheDay) {
  Source("20240718080000");
  ::mkdir(Out().c_str(), 0755);
  ::mkdir((Out() + "/2024-07").c_str(), 0755);
  const std::string lock = Out() + "/2024-07/.18.mkv.lock";
  const auto started = std::chrono::steady_clock::now();
  // Another holder keeps the day for a second; the tool starts while it does.
  const RunResult run = RunProgram({"sh", "-c", "flock \"$3\" sleep 1 & sleep 0.2; \"$0\" -o \"$1\" \"$2\"; wait",
                                    SEQUELLE_BINARY, Out(), Rec(), lock});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_NE(std::string::npos,
            run.output.find("提示：另一个运行正在处理 " + Out() + "/2024-07/18.mkv，等待其完成 ...\n"))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("- 操作完成！"));
}

TEST_F(Discovery, TwoRunsIntoOneDayFileHoldEveryRecordingOnce) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> offset(0, 150);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RunProgram({"rm", "-rf", Out(), scratch_ / "cam1", scratch_ / "cam2"});
    std::vector<std::string> recordings;
    for (const std::string& camera : {"cam1", "cam2"}) {
      for (const std::string& start : {"20240718080000", "20240718090000", "20240719080000"}) {
        Source(start, scratch_ / camera);
        recordings.push_back("<" + start + "/" + camera + ">");
      }
    }
    const RunResult both = RunProgram(
        {"bash", "-c",
         "\"$0\" -d -o \"$1\" \"$2\" > /dev/null & sleep 0.$3; \"$0\" -d -o \"$1\" \"$4\" >/dev/null; wait",
         SEQUELLE_BINARY, Out(), scratch_ / "cam1", fmt::format("{:03}", offset(random)), scratch_ / "cam2"});
    const std::string days = ReadFile(Out() + "/2024-07/18.mkv") + ReadFile(Out() + "/2024-07/19.mkv");
    for (const std::string& recording : recordings) EXPECT_EQ(1, CountOccurrences(days, recording)) << recording;
    EXPECT_TRUE(ListFolder(scratch_ / "cam1").empty() && ListFolder(scratch_ / "cam2").empty()) << both.output;
    EXPECT_EQ((std::vector<std::string>{"18.mkv", "19.mkv"}), ListFolder(Out() + "/2024-07"));
  }
}

}  // namespace
}  // namespace sequelle::testing
