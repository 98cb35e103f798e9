// Days whose segments change format, results that ffmpeg calls a success but that miss a part,
// and repairs that recover less than they should: a source is retired only when its recording
// is provably in a day file. Real segments, checked with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Verified : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Segment(const std::string& start, const std::string& kind, const std::string& folder = "") {
    return MakeSegments(folder.empty() ? Rec() : folder, kind, {DateName(start)})[0];
  }
  // Every file the run left in the output folder, by name below it.
  std::vector<std::string> DayFiles(const std::string& month = "2024-07") { return ListFolder(Out(month)); }
  // An untrunc stand-in on PATH that answers -V and writes `copy` to the -dst path.
  void InstallUntrunc(const std::string& copy) {
    WriteProgram(scratch_ / "bin/untrunc", "#!/bin/sh\nif [ \"$1\" = -V ]; then exit 0; fi\necho \"$@\" >> '" +
                                               HostPath(scratch_ / "untrunc.log") + "'\ncp '" + HostPath(copy) +
                                               "' \"$2\"\n");
  }
  ScopedEnv path_{"PATH", PathWithFirst(scratch_ / "bin")};
};

TEST_F(Verified, ADayThatChangesFormatBecomesOneFilePerFormatAndLosesNoPacket) {
  const struct {
    std::string day;
    std::vector<std::string> kinds;  // one segment each, ten minutes apart
    std::string type;
  } rows[] = {
      {"18", {"h264-aac", "h264-aac", "h265-aac", "h265-aac"}, "mkv"},          // a firmware update
      {"19", {"h264-noaudio", "h264-aac", "h264-aac"}, "mkv"},                  // audio switched on
      {"20", {"h264-aac", "h264-noaudio"}, "mkv"},                              // audio switched off
      {"21", {"h264-aac", "h264-aac-320", "h264-aac-320"}, "mkv"},              // another resolution
      {"22", {"h264-aac", "h264-aac-48k"}, "mkv"},                              // another sample rate
      {"23", {"h264-aac", "h264-aac-320", "h264-aac", "h264-aac-320"}, "mkv"},  // interleaved A,B,A,B
      {"24", {"h264-aac", "h264-alaw"}, "mp4"},                                 // AAC, then A-law into MP4
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("day " + row.day);
    std::vector<std::string> sources;
    std::map<std::string, int> packetsByFormat;  // what the sources of each format hold
    for (size_t i = 0; i < row.kinds.size(); ++i) {
      sources.push_back(Segment("202407" + row.day + "08" + std::to_string(10 + i) + "00", row.kinds[i]));
      std::string streams = ProbeStreams(sources.back());
      // An MP4 day file gets its A-law audio re-encoded to AAC.
      if (row.type == "mp4" && streams.find("pcm_alaw") != std::string::npos) streams = "alaw";
      packetsByFormat[streams] += ProbeVideoPackets(sources.back());
    }
    const RunResult run = Tool({"-d", "-t", row.type});
    ASSERT_EQ(0, run.exitCode) << run.output;
    std::vector<std::string> parts;
    for (const std::string& name : DayFiles()) {
      if (!name.starts_with(row.day)) continue;
      parts.push_back(name);
      const std::string file = Out("2024-07/" + name);
      EXPECT_EQ("", DecodeErrors(file)) << name;
      // One format a file, holding every packet of the sources of that format.
      std::string streams = ProbeStreams(file);
      if (row.type == "mp4" && name == row.day + " (2)." + row.type) streams = "alaw";
      ASSERT_EQ(1u, packetsByFormat.count(streams)) << name << ": " << streams;
      EXPECT_EQ(packetsByFormat[streams], ProbeVideoPackets(file)) << name;
      packetsByFormat.erase(streams);
    }
    const std::set<std::string> distinct(row.kinds.begin(), row.kinds.end());
    EXPECT_EQ(distinct.size(), parts.size()) << run.output;
    EXPECT_TRUE(packetsByFormat.empty()) << "a format has no day file";
    EXPECT_TRUE(Exists(Out("2024-07/" + row.day + "." + row.type)));  // the first format keeps the name
    for (const std::string& source : sources) EXPECT_FALSE(Exists(source)) << source;
  }
}

TEST_F(Verified, ANewFormatOnALaterRunStartsTheNextPartAndLeavesTheDayFileAlone) {
  Segment("20240718080000", "h264-aac");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  const std::string day = ReadFile(Out("2024-07/18.mkv"));
  const std::string later = Segment("20240718090000", "h265-aac");
  Segment("20240718091000", "h264-aac");
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("=> 初次合并，目标路径：" + Out("2024-07/18 (2).mkv"))) << run.output;
  EXPECT_EQ((std::vector<std::string>{"18 (2).mkv", "18.mkv"}), DayFiles());
  EXPECT_EQ(ProbeVideoPackets(MakeSegments(scratch_ / "model", "h265-aac", {"m.mp4"})[0]),
            ProbeVideoPackets(Out("2024-07/18 (2).mkv")));
  EXPECT_NE(day, ReadFile(Out("2024-07/18.mkv")));  // the H.264 segment was appended to it
  EXPECT_EQ("", DecodeErrors(Out("2024-07/18.mkv")));
  EXPECT_FALSE(Exists(later));

  // A third run with only H.265 leaves the first day file byte for byte as it is.
  const std::string first = ReadFile(Out("2024-07/18.mkv"));
  Segment("20240718100000", "h265-aac");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  EXPECT_EQ(first, ReadFile(Out("2024-07/18.mkv")));
  EXPECT_EQ((std::vector<std::string>{"18 (2).mkv", "18.mkv"}), DayFiles());
}

TEST_F(Verified, AResultThatMissesPartOfItsInputsIsAFailureWhateverFfmpegSays) {
  const std::string a = Segment("20240718080000", "h264-aac");
  const std::string b = Segment("20240718081000", "h264-aac");
  const std::string c = Segment("20240718082000", "h264-aac");
  const std::string day = Out("2024-07/18.mkv");
  const struct {
    std::string name;
    std::string behaviour;  // a real ffmpeg run, then this
    std::string warning;
  } rows[] = {
      {"a truncated result, exit 0 and no error line",
       "/usr/bin/ffmpeg -v error -nostdin -i '" + HostPath(a) + "' -c copy -f matroska -y \"$TARGET\"; exit 0",
       "警告：合并结果校验失败：合并后的文件时长为"},
      {"a trailer that could not be written, exit 0",
       "/usr/bin/ffmpeg -v error -nostdin -f concat -safe 0 -i \"$HOST_LIST\" -c copy -f matroska -y \"$TARGET\"; echo "
       "\"Error "
       "writing "
       "trailer of $TARGET: No space left on device\" >&2; exit 0",
       "- 合并失败！"},
      {"a result that is no media at all", "echo garbage > \"$TARGET\"; exit 0", "合并后的文件无法读取"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder fake;
    FakeFfmpeg ffmpeg(fake, row.behaviour + "\n");
    const RunResult run = Tool({"-d"});
    EXPECT_NE(std::string::npos, run.output.find(row.warning)) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("- 合并失败！")) << run.output;
    for (const std::string& source : {a, b, c}) EXPECT_TRUE(Exists(source)) << source;
    EXPECT_FALSE(Exists(day));
    EXPECT_FALSE(Exists(day + ".tmp"));
  }
}

TEST_F(Verified, AnAppendThatFailsItsCheckKeepsTheOldDayFileByteForByte) {
  Segment("20240718080000", "h264-aac");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  const std::string day = Out("2024-07/18.mkv");
  const std::string before = ReadFile(day);
  const std::string later = Segment("20240718090000", "h264-aac");
  // The append writes only the old day again: ffmpeg would call that a success.
  TempFolder fake;
  FakeFfmpeg ffmpeg(fake,
                    "if [[ $RUN == 2 ]]; then /usr/bin/ffmpeg -v error -nostdin -i '" + HostPath(day) +
                        "' -c copy -f matroska -y \"$TARGET\"; exit 0; fi\n"
                        "/usr/bin/ffmpeg -v error -nostdin -f concat -safe 0 -i \"$HOST_LIST\" -c copy -f matroska -y "
                        "\"$TARGET\"; "
                        "exit $?\n");
  const RunResult run = Tool({"-d"});
  EXPECT_NE(std::string::npos, run.output.find("警告：合并结果校验失败")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("- 二次合并失败！")) << run.output;
  EXPECT_EQ(before, ReadFile(day));
  EXPECT_TRUE(Exists(later));
}

TEST_F(Verified, WithoutTheLibrariesThatReadRecordingsNothingIsMergedNorRetired) {
  // A tool without its media libraries could check no merge: it says so and merges nothing.
  const std::vector<std::string> sources = {Segment("20240718080000", "h264-aac"), Segment("20240718081000", "h264-aac")};
  const RunResult run = RunToolWithoutMediaLibraries({"-d", "-q", "-o", Out(), Rec()}, scratch_);
  EXPECT_EQ(1, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("错误：无法加载读取视频文件所需的库，无法校验合并结果，本次不合并任何文件："))
      << run.output;
  EXPECT_EQ(1, CountOccurrences(run.output, "\n")) << run.output;  // that one line
  for (const std::string& source : sources) EXPECT_TRUE(Exists(source)) << source;
  EXPECT_FALSE(Exists(Out("2024-07")));
}

TEST_F(Verified, ACameraWithTwoPicturesKeepsBothInItsDayFile) {
  // Two video streams around the audio, as a camera with two lenses writes them: both pictures
  // and the sound of every recording reach the day file, in Matroska and in MP4.
  for (const std::string type : {"mkv", "mp4"}) {
    SCOPED_TRACE(type);
    RemoveAll(Rec());
    RemoveAll(Out());
    int packets = 0;
    for (const std::string start : {"20240718080000", "20240718081000", "20240718082000"}) {
      packets += ProbeVideoPackets(Segment(start, "h264-two-video"));
    }
    const RunResult run = Tool({"-d", "-t", type});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::string day = Out("2024-07/18." + type);
    EXPECT_EQ(packets, ProbeVideoPackets(day));
    EXPECT_EQ("h264,160,120\nh264,320,240\naac,8000", ProbeStreams(day));
    EXPECT_EQ((std::vector<std::string>{}), ListFolder(Rec()));
  }
}

TEST_F(Verified, ALawRecordingsOfLaterNightsJoinTheMp4PartThatHoldsTheirAac) {
  // An MP4 cannot hold A-law: the first night's merge re-encodes it to AAC. Later nights' A-law
  // recordings belong to that file, not to a new part each night.
  const std::string day = Out("2024-07/18.mp4");
  int packets = 0;
  for (const std::string start : {"20240718080000", "20240718090000", "20240718100000"}) {
    SCOPED_TRACE(start);
    packets += ProbeVideoPackets(Segment(start, "h264-alaw"));
    const RunResult run = Tool({"-d", "-t", "mp4"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ((std::vector<std::string>{"18.mp4"}), DayFiles());
    EXPECT_EQ("aac", ProbeAudioCodec(day));
    EXPECT_EQ(packets, ProbeVideoPackets(day));
  }
}

TEST_F(Verified, PartialAndEmptyRepairsDoNotCountAndTheOriginalIsKept) {
  const std::string shortCopy = MakeSegments(scratch_ / "copies", "h264-aac", {"short.mp4"}, 0.4)[0];
  WriteFile(scratch_ / "copies/empty.mp4", std::string(254, '\0'));
  const std::string fullCopy = MakeSegments(scratch_ / "copies", "h264-aac", {"full.mp4"}, 4)[0];
  const struct {
    std::string name;
    std::string copy;
    std::string reason;
  } rows[] = {
      {"a partial repair", shortCopy, "修复后的文件只有原文件大小的"},
      {"an empty repair", scratch_ / "copies/empty.mp4", "修复后的文件无法读取"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveAll(Rec());
    RemoveAll(Out());
    Segment("20240718080000", "h264-aac");
    const std::string broken = MakeSegments(Rec(), "no-moov", {DateName("20240718081000")}, 4)[0];
    InstallUntrunc(row.copy);
    const RunResult run = Tool({"-fix", "-d"});
    EXPECT_NE(std::string::npos, run.output.find("错误：修复失败（" + row.reason)) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("- 合并失败！")) << run.output;
    EXPECT_TRUE(Exists(broken));
    EXPECT_FALSE(Exists(broken + ".fix"));
  }

  // A full repair counts; its original is renamed, not deleted, also with -d.
  RemoveAll(Rec());
  RemoveAll(Out());
  Segment("20240718080000", "h264-aac");
  const std::string broken = MakeSegments(Rec(), "no-moov", {DateName("20240718081000")}, 4)[0];
  InstallUntrunc(fullCopy);
  const RunResult run = Tool({"-fix", "-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("  - 已修复，原文件保留为：" + broken + ".old\n")) << run.output;
  EXPECT_TRUE(Exists(broken + ".old"));
  EXPECT_NEAR(6.0, ProbeSeconds(Out("2024-07/18.mkv")), 0.4);
}

TEST_F(Verified, NamesThatDifferOnlyInLetterCaseAreTwoRecordings) {
  if (!NamesAreCaseSensitive()) GTEST_SKIP() << "a and A name one folder here";
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "-fix -d" : "-ie -d");
    RemoveAll(Rec());
    RemoveAll(Out());
    const std::string first = Segment("20240718075000", "h264-aac");
    const std::string broken = Segment("20240718080000", repair ? "no-moov" : "garbage", Rec("a"));
    const std::string healthy = Segment("20240718080000", "h264-aac", Rec("A"));
    InstallUntrunc(MakeSegments(scratch_ / "copies", "h264-aac", {"full.mp4"})[0]);
    const RunResult run = Tool(repair ? std::vector<std::string>{"-fix", "-d"} : std::vector<std::string>{"-ie", "-d"});
    ASSERT_EQ(repair ? 0 : 1, run.exitCode) << run.output;
    const int expected = ProbeVideoPackets(MakeSegments(scratch_ / "model", "h264-aac", {"m.mp4"})[0]);
    // The healthy twin is in the day file and gone from the folder; the broken one is kept
    // (skipped) or kept as .old (repaired).
    EXPECT_EQ(expected * (repair ? 3 : 2), ProbeVideoPackets(Out("2024-07/18.mkv"))) << run.output;
    EXPECT_FALSE(Exists(healthy));
    EXPECT_TRUE(Exists(repair ? broken + ".old" : broken));
    EXPECT_FALSE(Exists(first));
  }
}

TEST_F(Verified, MetadataThatLooksLikeTheSummaryDoesNotHideABrokenSegment) {
  const std::string plain = MakeSegments(scratch_ / "plain", "h264-aac", {"p.mp4"})[0];
  const std::string a = Rec(DateName("20240718080000"));
  std::filesystem::create_directories(FsPath(Rec()));
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", plain, "-c", "copy", "-metadata:s:v",
                           "handler_name=x video:1kB audio:1kB size=1", "-f", "mp4", a})
                   .exitCode);
  const std::string b = Segment("20240718081000", "garbage");
  const std::string c = Segment("20240718082000", "h264-aac");
  const RunResult run = Tool({"-ie", "-d"});
  ASSERT_EQ(1, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("警告：将跳过错误文件 " + b)) << run.output;
  EXPECT_EQ(2 * ProbeVideoPackets(plain), ProbeVideoPackets(Out("2024-07/18.mkv")));
  EXPECT_TRUE(Exists(b));
  EXPECT_FALSE(Exists(c));
}

TEST_F(Verified, DayFilesNamedLikeSegmentsInsideTheSearchedFolderAreNotMergedIntoThemselves) {
  const int perSegment = ProbeVideoPackets(MakeSegments(scratch_ / "model", "h264-aac", {"m.mp4"})[0]);
  const std::vector<std::string> args = {"-f", "01_yyyyMMdd000000_yyyyMMdd235959", "-t", "mp4", "-d", "-o", Rec(),
                                         Rec()};
  MakeSegments(Rec(), "h264-aac", {DateName("20240718080000"), DateName("20240718081000")});
  ASSERT_EQ(0, RunTool(args).exitCode);
  const std::string day = Rec("01_20240718000000_20240718235959.mp4");
  EXPECT_EQ(2 * perSegment, ProbeVideoPackets(day));
  for (int run = 0; run < 2; ++run) {
    MakeSegments(Rec(), "h264-aac", {DateName(run == 0 ? "20240718090000" : "20240718100000")});
    const RunResult again = RunTool(args);
    ASSERT_EQ(0, again.exitCode) << again.output;
    EXPECT_NE(std::string::npos, again.output.find("将要合并 1 个视频")) << again.output;
    EXPECT_EQ((3 + run) * perSegment, ProbeVideoPackets(day));
  }
  EXPECT_EQ((std::vector<std::string>{"01_20240718000000_20240718235959.mp4"}), ListFolder(Rec()));
}

}  // namespace
}  // namespace sequelle::testing
