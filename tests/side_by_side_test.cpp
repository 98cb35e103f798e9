// Days merged side by side (-j): each day as it would be alone, its lines in one block, and an
// interrupt that loses and duplicates nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class SideBySide : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  // The lines of a run's output as a terminal shows them in the end, the run's own folder named
  // alike whatever it is, and the times and speeds the summary and the progress give left out.
  static std::vector<std::string> Screen(const std::string& output, const std::string& folder) {
    std::vector<std::string> lines;
    for (std::string line : Lines(output)) {
      line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
      for (size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at)) {
        line.replace(at, folder.size(), "TREE");
      }
      if (line.starts_with("=> 本次合并：")) line = line.substr(0, line.find("，写入"));
      // ffmpeg's progress tells its speed, which no two runs share; a warning may continue it.
      if (line.starts_with("帧数:") || line.starts_with("处理速度:") || line.starts_with("编码结果")) {
        const size_t warning = line.find("警告：");
        line = warning == std::string::npos ? "(progress)" : line.substr(warning);
      }
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(SideBySide, EachDayIsMergedAsAloneAndItsLinesComeInOneBlock) {
  // Four days, the third with a segment ffmpeg cannot read: without -ie that day fails, alone.
  const std::vector<std::string> days = {"20240718", "20240719", "20240720", "20240721"};
  std::vector<std::string> trees;
  for (const char* tree : {"one", "side"}) {
    const std::string rec = scratch_ / (std::string(tree) + "/rec");
    for (size_t d = 0; d < days.size(); ++d) {
      for (int i = 0; i < 3; ++i) {
        WriteSegment(PathIn(rec, DateName(fmt::format("{}0{}0000", days[d], i + 1))),
                     kShortSegmentSeconds * static_cast<double>(d + 1));
      }
    }
    MakeSegments(rec, "garbage", {DateName("20240720090000")});
    trees.push_back(scratch_ / tree);
  }
  const RunResult one = RunTool({"-o", PathIn(trees[0], "out"), PathIn(trees[0], "rec")});
  const RunResult side = RunTool({"-j", "2", "-o", PathIn(trees[1], "out"), PathIn(trees[1], "rec")});
  ASSERT_EQ(1, one.exitCode) << one.output;
  EXPECT_EQ(1, side.exitCode) << side.output;

  // The same lines, day files and sources: only the order of the days may differ.
  std::vector<std::string> oneLines = Screen(one.output, trees[0]);
  std::vector<std::string> sideLines = Screen(side.output, trees[1]);
  EXPECT_NE(std::string::npos, side.output.find("=> 本次合并：成功 3 天，失败 1 天")) << side.output;
  std::vector<std::string> sortedOne = oneLines;
  std::vector<std::string> sortedSide = sideLines;
  std::sort(sortedOne.begin(), sortedOne.end());
  std::sort(sortedSide.begin(), sortedSide.end());
  std::vector<std::string> onlyOne;
  std::vector<std::string> onlySide;
  std::set_difference(sortedOne.begin(), sortedOne.end(), sortedSide.begin(), sortedSide.end(),
                      std::back_inserter(onlyOne));
  std::set_difference(sortedSide.begin(), sortedSide.end(), sortedOne.begin(), sortedOne.end(),
                      std::back_inserter(onlySide));
  EXPECT_EQ(onlyOne, onlySide) << side.output;
  for (size_t d = 0; d < days.size(); ++d) {
    SCOPED_TRACE(days[d]);
    const std::string day = "2024-07/" + days[d].substr(6) + ".mkv";
    EXPECT_EQ(ProbeVideoPackets(PathIn(trees[0], "out/" + day)), ProbeVideoPackets(PathIn(trees[1], "out/" + day)));
  }
  EXPECT_EQ(ListFolder(PathIn(trees[0], "rec")), ListFolder(PathIn(trees[1], "rec")));

  // No line of one day comes between two of another's: a day's lines run from its header to
  // its last step, and every line in between names that day or none.
  for (const std::string& day : days) {
    SCOPED_TRACE(day);
    const std::string header = "=> 初次合并，目标路径：" + PathIn("TREE", "out/2024-07/" + day.substr(6) + ".mkv");
    const auto first = std::find(sideLines.begin(), sideLines.end(), header);
    ASSERT_NE(sideLines.end(), first) << side.output;
    for (auto line = first + 1;
         line != sideLines.end() && !line->starts_with("=> 初次合并") && !line->starts_with("=> 本次合并"); ++line) {
      for (const std::string& other : days) {
        if (other != day) {
          EXPECT_EQ(std::string::npos, line->find(other)) << *line << "\n" << side.output;
        }
      }
    }
  }
}

TEST_F(SideBySide, AnInterruptStopsEveryDayUnderWayAndLosesNothing) {
  if (ToolInterrupts().empty()) GTEST_SKIP() << "no interrupt can be sent to the tool here";
  // Three days of recordings that take a while to merge: copies of one 10-second segment.
  const std::string seed = MakeSegments(scratch_ / "seed", "h264-aac", {"seed.mp4"}, 10)[0];
  const int perDay = 150;
  std::filesystem::create_directories(FsPath(Rec()));
  for (const int day : {18, 19, 20}) {
    for (int i = 0; i < perDay; ++i) {
      std::filesystem::copy_file(FsPath(seed),
                                 FsPath(Rec(DateName(fmt::format("202407{}{:02}{:02}00", day, i / 60, i % 60)))));
    }
  }
  // Once two days' merges are under way, the whole process group gets the interrupt, as a
  // terminal's Ctrl-C sends it.
  const ToolInterrupt interrupt = ToolInterrupts().front();
  const std::string script = R"sh(
set -m
out=$1; log=$2; signal=$3; shift 3
"$@" > "$log" 2>&1 &
pid=$!
until [ "$(ls "$out"/2024-07/*.tmp 2>/dev/null | wc -l)" -ge 2 ] || ! kill -0 $pid 2>/dev/null; do sleep 0.005; done
kill -s "$signal" -- -$pid
wait $pid
echo $?)sh";
  std::vector<std::string> argv = {"bash",          "-c", script, "bash", HostPath(Out()), HostPath(scratch_ / "log"),
                                   interrupt.signal};
  for (const std::string& part : ToolOnHost()) argv.push_back(part);
  argv.insert(argv.end(), {"-j", "2", "-o", Out(), Rec()});
  const int status = std::atoi(RunHost(argv).output.c_str());
  const std::string log = ReadFile(scratch_ / "log");
  EXPECT_EQ(interrupt.exitCode, status) << log;
  EXPECT_NE(std::string::npos, log.find("警告：运行被中断")) << log;
  // No day starts once the interrupt has come: the third one was waiting for a free place.
  EXPECT_FALSE(Exists(Out("2024-07/20.mkv"))) << log;

  // Nothing unfinished is left, and each day is either merged whole with its sources retired, or
  // not at all with its sources as they were.
  const int packets = ShortSegmentPackets(10);
  for (const std::string& name : ListFolder(Out("2024-07"))) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  const std::vector<std::string> left = ListFolder(Rec());
  for (const int day : {18, 19, 20}) {
    SCOPED_TRACE(day);
    const std::string prefix = fmt::format("01_202407{}", day);
    const auto count = [&](const std::string& ending) {
      return std::count_if(left.begin(), left.end(),
                           [&](const std::string& name) { return name.starts_with(prefix) && name.ends_with(ending); });
    };
    const std::string dayFile = Out(fmt::format("2024-07/{}.mkv", day));
    if (Exists(dayFile)) {
      EXPECT_EQ(perDay * packets, ProbeVideoPackets(dayFile));
      EXPECT_EQ(perDay, count(".mp4.old")) << log;
    } else {
      EXPECT_EQ(perDay, count(".mp4")) << log;
    }
  }

  // The next run merges the rest, each recording once.
  const RunResult rerun = RunTool({"-j", "2", "-o", Out(), Rec()});
  ASSERT_EQ(0, rerun.exitCode) << rerun.output;
  for (const int day : {18, 19, 20}) {
    EXPECT_EQ(perDay * packets, ProbeVideoPackets(Out(fmt::format("2024-07/{}.mkv", day)))) << day;
  }
}

}  // namespace
}  // namespace sequelle::testing
