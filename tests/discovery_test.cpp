// Which files are segments, and runs that meet each other: the same file reached twice, things
// that are no regular files, the run's own day files, recordings still being written, and two
// runs writing one day file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <random>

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
  // A link named on the command line is followed: it is the file it names, whatever its own name.
  const std::string named = scratch_ / "01_20240718120000_20240718121000.mp4";
  ASSERT_EQ(0, ::symlink(a.c_str(), named.c_str()));
  const RunResult run = RunTool({"-o", Out(), Rec(), a, Rec(), scratch_ / "linked", scratch_.path(), named});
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

TEST_F(Discovery, ARunThatWaitedForAnotherTakesTheDayAsItIsOnDiskThen) {
  // Another holder takes the day's lock, starts the tool, and lets go only once the tool says
  // that it waits; meanwhile it does what another run would have done with the day.
  const std::string script = R"(
lock=$1; work=$2; shift 2
exec 9> "$lock"
flock 9
coproc TOOL { exec 9>&-; exec "$@" 2>&1; }
while IFS= read -r line <&"${TOOL[0]}"; do
  printf '%s\n' "$line"
  [[ $line == *等待其完成* ]] && break
done
eval "$work"
flock -u 9
cat <&"${TOOL[0]}"
wait $TOOL_PID
echo "exit $?")";
  const struct {
    std::string name;
    std::string work;  // shell commands run while the tool waits
    std::string day;   // what the day file holds afterwards
  } rows[] = {
      {"nothing changed meanwhile", ":", "<20240718080000><20240718081000>"},
      {"the other run merged and retired the whole day",
       "printf '<other run>' > \"$OUT/2024-07/18.mkv\"; for f in \"$REC\"/*.mp4; do mv \"$f\" \"$f.old\"; done",
       "<other run>"},
      {"the other run retired one segment", "rm \"$REC\"/01_20240718080000_*.mp4", "<20240718081000>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RunProgram({"rm", "-rf", Out(), Rec()});
    Source("20240718080000");
    Source("20240718081000");
    RunProgram({"mkdir", "-p", Out() + "/2024-07"});
    ScopedEnv out("OUT", Out());
    ScopedEnv rec("REC", Rec());
    const RunResult run = RunProgram(
        {"bash", "-c", script, "bash", Out() + "/2024-07/.18.mkv.lock", row.work, SEQUELLE_BINARY, "-o", Out(), Rec()});
    EXPECT_NE(std::string::npos,
              run.output.find("提示：另一个运行正在处理 " + Out() + "/2024-07/18.mkv，等待其完成 ...\n"))
        << run.output;
    EXPECT_TRUE(run.output.ends_with("exit 0\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("失败 0 天")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("合并失败")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("文件已不存在")) << run.output;
    EXPECT_EQ(row.day, ReadFile(Out() + "/2024-07/18.mkv"));
    for (const std::string& name : ListFolder(Rec())) EXPECT_TRUE(name.ends_with(".old")) << name;
  }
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
