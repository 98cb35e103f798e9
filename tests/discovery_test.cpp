// Which files are segments, and runs that meet each other: the same file reached twice, things
// that are no regular files, the run's own day files, recordings still being written, and two
// runs writing one day file.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/file_lock.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Discovery : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  // Whether day 18 holds exactly the short segments named by their starts, each once:
  // its record lists them whole, and it holds their pictures.
  void ExpectDayHolds(const std::vector<std::string>& starts) {
    std::vector<std::string> names;
    for (const std::string& start : starts) names.push_back(DateName(start));
    EXPECT_EQ(names, ProbeWholeRecordings(Out("2024-07/18.mkv")));
    EXPECT_EQ(static_cast<int>(starts.size()) * ShortSegmentPackets(), ProbeVideoPackets(Out("2024-07/18.mkv")));
  }
  FakeFfmpeg ffmpeg_{scratch_};
};

TEST_F(Discovery, AFileReachedTwiceIsMergedOnce) {
  const std::string a = ShortSegment("20240718080000");
  ShortSegment("20240718081000");
  std::filesystem::create_directories(FsPath(scratch_ / "hard"));
  std::filesystem::create_hard_link(FsPath(a), FsPath(scratch_ / "hard/01_20240718080000_20240718081000.mp4"));
  std::vector<std::string> args = {"-o", Out(), Rec(), a, Rec(), scratch_.path()};
  // A link named on the command line is followed: it is the file it names, whatever its own name.
  const std::string named = scratch_ / "01_20240718120000_20240718121000.mp4";
  if (const std::optional<std::string> noLink = MakeSymbolicLink(Rec(), scratch_ / "linked")) {
    SkipRow("symbolic links", "none can be made here: " + *noLink);
  } else {
    ASSERT_FALSE(MakeSymbolicLink(a, named).has_value());
    args.insert(args.end(), {scratch_ / "linked", named});
  }
  const RunResult run = RunTool(args);
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 2 个文件")) << run.output;
  ExpectDayHolds({"20240718080000", "20240718081000"});
}

TEST_F(Discovery, AFolderOrAFileNamedInAnotherLetterCaseIsMergedOnce) {
  if (NamesAreCaseSensitive()) GTEST_SKIP() << "a name in another letter case names another file here";
  ShortSegment("20240718080000");
  ShortSegment("20240718081000");
  // The folder ends in "rec": "REC" is the same folder; the file by its name in capitals.
  const std::string upper = scratch_ / "REC";
  const RunResult run = RunTool({"-o", Out(), Rec(), upper, PathIn(upper, "01_20240718080000_20240718081000.MP4")});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 2 个文件")) << run.output;
  ExpectDayHolds({"20240718080000", "20240718081000"});
  EXPECT_EQ((std::vector<std::string>{"01_20240718080000_20240718081000.mp4.old",
                                      "01_20240718081000_20240718082000.mp4.old"}),
            ListFolder(Rec()));
}

TEST_F(Discovery, NamesThatEndInABlankOrADotAreFoundMergedAndRetiredLikeAnyOther) {
  // Windows' usual reading of a path drops the blanks and dots a name ends in ("cam " would be
  // "cam", another folder or none): these folders are walked, read from and written to as named.
  const std::string out = scratch_ / "day files.";
  const std::string a = PathIn(Rec("cam "), DateName("20240718080000"));
  const std::string b = PathIn(Rec("cam2./hour ."), DateName("20240718081000"));
  WriteSegment(a);
  WriteSegment(b, 2 * kShortSegmentSeconds);
  const RunResult run = RunTool({"-o", out, Rec()});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 2 个文件")) << run.output;
  const std::string day = PathIn(out, "2024-07/18.mkv");
  EXPECT_EQ((std::vector<std::string>{DateName("20240718080000"), DateName("20240718081000")}),
            ProbeWholeRecordings(day));
  EXPECT_EQ(ShortSegmentPackets() + ShortSegmentPackets(2 * kShortSegmentSeconds), ProbeVideoPackets(day));
  EXPECT_TRUE(Exists(a + ".old"));
  EXPECT_TRUE(Exists(b + ".old"));

  // Appended to, and deleted.
  const std::string c = PathIn(Rec("cam2./hour ."), DateName("20240718090000"));
  WriteSegment(c);
  const RunResult again = RunTool({"-d", "-o", out, Rec()});
  ASSERT_EQ(0, again.exitCode) << again.output;
  EXPECT_FALSE(Exists(c));
  EXPECT_EQ(3u, ProbeWholeRecordings(day).size());
  EXPECT_EQ((std::vector<std::string>{DateName("20240718081000") + ".old"}), ListFolder(Rec("cam2./hour .")));
}

TEST_F(Discovery, NamesThatDifferOnlyInLetterCaseInOneFolderAreMergedAndRetiredOnce) {
  // A folder that tells X.mp4 from X.MP4 (Linux, a share, a case-sensitive NTFS folder), seen
  // through a layer that folds letter case (Wine; Windows without the folder's flag): the ".old"
  // name of the second is taken by the first's, and it gets one of its own.
  const std::string lower = ShortSegment("20240718080000");
  const std::string upper = lower.substr(0, lower.size() - 4) + ".MP4";
  if (NamesAreCaseSensitive()) {
    WriteSegment(upper, 2 * kShortSegmentSeconds);
  } else if (HaveHost()) {
    const std::string made = Rec("made.bin");
    WriteSegment(made, 2 * kShortSegmentSeconds);
    const std::string name = DateName("20240718080000");
    const RunResult moved =
        RunHost({"mv", HostPath(made), HostPath(Rec()) + "/" + name.substr(0, name.size() - 4) + ".MP4"});
    ASSERT_EQ(0, moved.exitCode) << moved.output;
  } else {
    GTEST_SKIP() << "no folder here holds two names that differ only in letter case";
  }
  const RunResult run = Tool({});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 2 个文件")) << run.output;
  EXPECT_EQ(ShortSegmentPackets() + ShortSegmentPackets(2 * kShortSegmentSeconds),
            ProbeVideoPackets(Out("2024-07/18.mkv")));
  // Both retired, so that no later run finds either.
  const std::vector<std::string> left = ListFolder(Rec());
  EXPECT_EQ(2u, left.size()) << fmt::format("{}", fmt::join(left, ", "));
  for (const std::string& name : left) EXPECT_TRUE(name.ends_with(".old")) << name;
  // The next night takes its own recording alone, and ends well.
  ShortSegment("20240719080000");
  const RunResult again = Tool({});
  EXPECT_EQ(0, again.exitCode) << again.output;
  EXPECT_NE(std::string::npos, again.output.find("搜索到了 1 个文件")) << again.output;
}

TEST_F(Discovery, FifosAndDevicesAreNoSegments) {
  ShortSegment("20240718080000");
  std::vector<std::string> args = {"-o", Out(), Rec(), NullDevice()};
  const std::string fifo = scratch_ / "01_20240718100000_20240718101000.mp4";
  const std::optional<std::string> noFifo = MakeFifo(Rec("01_20240718090000_20240718091000.mp4"));
  if (noFifo) {
    SkipRow("FIFOs", "none can be made here: " + *noFifo);
  } else {
    ASSERT_FALSE(MakeFifo(fifo).has_value());
    args.push_back(fifo);
  }
  const RunResult run = RunTool(args);
  ASSERT_EQ(0, run.exitCode) << run.output;
  if (!noFifo) {
    EXPECT_NE(std::string::npos, run.output.find("警告：不是普通文件，已跳过：" + fifo + "\n"));
  }
  EXPECT_NE(std::string::npos, run.output.find("警告：不是普通文件，已跳过：" + NullDevice() + "\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("搜索到了 1 个文件")) << run.output;
  ExpectDayHolds({"20240718080000"});
}

TEST_F(Discovery, ARecordingThatEndsInTheFutureIsLeftForALaterRun) {
  const std::string done = ShortSegment("20240718080000");
  const std::string running = Rec("01_20240718090000_29990101000000.mp4");
  WriteFile(running, "<still recording>");
  const std::string seconds = Rec("10M00S_" + std::to_string(std::time(nullptr) - 60) + ".mp4");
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
  // Another holder (this test) takes the day's lock, starts the tool, and lets go only once the
  // tool says that it waits; meanwhile it does what another run would have done with the day.
  const std::string otherRunsDay = "<the other run's day file>";
  const struct {
    std::string name;
    std::string work;                 // shell commands run while the tool waits
    std::vector<std::string> merged;  // what the tool merged into the day file (none: it left it alone)
  } rows[] = {
      {"nothing changed meanwhile", ":", {"20240718080000", "20240718081000"}},
      {"the other run merged and retired the whole day",
       "printf '%s' \"$OTHER_DAY\" > \"$OUT/2024-07/18.mkv\"; for f in \"$REC\"/*.mp4; do mv \"$f\" \"$f.old\"; done",
       {}},
      {"the other run retired one segment", "rm \"$REC\"/01_20240718080000_*.mp4", {"20240718081000"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveAll(Out());
    RemoveAll(Rec());
    ShortSegment("20240718080000");
    ShortSegment("20240718081000");
    std::filesystem::create_directories(FsPath(Out("2024-07")));
    Result<FileLock> lock = FileLock::Open(Out("2024-07/.18.mkv.lock"));
    ASSERT_TRUE(lock.ok()) << lock.error().text;
    std::optional<FileLock> held(std::move(lock).value());
    const Result<bool> taken = held->TryAcquire();
    ASSERT_TRUE(taken.ok() && taken.value());
    const RunResult run = RunToolAndActAt(
        {"-o", Out(), Rec()}, [](const std::string& line) { return line.find("等待其完成") != std::string::npos; },
        [&](ChildProcess&) {
          const RunResult work =
              RunHost({"bash", "-c", row.work}, "",
                      {{"OUT", HostPath(Out())}, {"REC", HostPath(Rec())}, {"OTHER_DAY", otherRunsDay}});
          EXPECT_EQ(0, work.exitCode) << work.output;
          held.reset();
        });
    EXPECT_NE(std::string::npos,
              run.output.find("提示：另一个运行正在处理 " + Out("2024-07/18.mkv") + "，等待其完成 ...\n"))
        << run.output;
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("失败 0 天")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("合并失败")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("文件已不存在")) << run.output;
    if (row.merged.empty()) {
      EXPECT_EQ(otherRunsDay, ReadFile(Out("2024-07/18.mkv")));
    } else {
      ExpectDayHolds(row.merged);
    }
    for (const std::string& name : ListFolder(Rec())) EXPECT_TRUE(name.ends_with(".old")) << name;
  }
}

TEST_F(Discovery, TwoRunsIntoOneDayFileHoldEveryRecordingOnce) {
  // The cameras' recordings have the same names; their lengths, and so their sizes, differ.
  struct Camera {
    std::string folder;
    std::string segment;  // what each of its recordings holds
  };
  std::vector<Camera> cameras = {{"cam1", scratch_ / "cam1.mp4"}, {"cam2", scratch_ / "cam2.mp4"}};
  WriteSegment(cameras[0].segment);
  WriteSegment(cameras[1].segment, 1.5 * kShortSegmentSeconds);
  std::multiset<std::string> recordings;  // "name size"
  int packets = 0;
  for (const Camera& camera : cameras) {
    for (const std::string& start : {"20240718080000", "20240718090000", "20240719080000"}) {
      recordings.insert(DateName(start) + " " + std::to_string(std::filesystem::file_size(FsPath(camera.segment))));
      packets += ProbeVideoPackets(camera.segment);
    }
  }
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> offset(0, 150);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RemoveAll(Out());
    for (const Camera& camera : cameras) {
      RemoveAll(scratch_ / camera.folder);
      std::filesystem::create_directories(FsPath(scratch_ / camera.folder));
      for (const std::string& start : {"20240718080000", "20240718090000", "20240719080000"}) {
        std::filesystem::copy_file(FsPath(camera.segment), FsPath(PathIn(scratch_ / camera.folder, DateName(start))));
      }
    }
    // The second run starts a random moment after the first: rounds meet at different steps.
    Result<ChildProcess> first = ChildProcess::Start({ToolPath(), "-d", "-o", Out(), scratch_ / "cam1"},
                                                     {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
    ASSERT_TRUE(first.ok()) << first.error().text;
    {
      std::jthread firstOutput([&] { ReadToEnd(first.value().StdoutReader()); });
      std::jthread firstErrors([&] { ReadToEnd(first.value().StderrReader()); });
      std::this_thread::sleep_for(std::chrono::milliseconds(offset(random)));
      const RunResult second = RunTool({"-d", "-o", Out(), scratch_ / "cam2"});
      EXPECT_EQ(0, second.exitCode) << second.output;
    }
    EXPECT_EQ(0, first.value().Wait());
    std::multiset<std::string> held;
    for (const std::string& day : {"18.mkv", "19.mkv"}) {
      for (const RecordEntry& entry : ProbeRecord(Out("2024-07/" + day))) {
        held.insert(entry.name + " " + std::to_string(entry.size) + (entry.held == 'w' ? "" : " not whole"));
      }
    }
    EXPECT_EQ(recordings, held);
    EXPECT_EQ(packets, ProbeVideoPackets(Out("2024-07/18.mkv")) + ProbeVideoPackets(Out("2024-07/19.mkv")));
    EXPECT_TRUE(ListFolder(scratch_ / "cam1").empty());
    EXPECT_TRUE(ListFolder(scratch_ / "cam2").empty());
    EXPECT_EQ((std::vector<std::string>{"18.mkv", "19.mkv"}), ListFolder(Out("2024-07")));
  }
}

}  // namespace
}  // namespace sequelle::testing
