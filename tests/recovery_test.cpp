// Skipping, repairing and re-encoding, on segments made with real ffmpeg.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Recovery : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Segment(const std::string& start, const std::string& kind = "h264-aac") {
    return MakeSegments(Rec(), kind, {DateName(start)})[0];
  }
  // An untrunc stand-in on PATH: answers -V and writes a healthy segment to the -dst path.
  void InstallUntrunc() {
    const std::string pristine = MakeSegments(scratch_ / "pristine", "h264-aac", {"good.mp4"})[0];
    // The -V branch exits before the log is written, so untrunc.log exists only after a real
    // repair call. A repair is expected as "-dst <output> ...", which makes $2 the file to write.
    // Arguments are appended one per line, so a second call would show up in the log too.
    WriteProgram(scratch_ / "bin/untrunc",
                 "#!/bin/sh\nif [ \"$1\" = -V ]; then echo stand-in; exit 0; fi\n"
                 "printf '%s\\n' \"$@\" >> '" +
                     HostPath(scratch_ / "untrunc.log") + "'\ncp '" + HostPath(pristine) + "' \"$2\"\n");
  }
  ScopedEnv path_{"PATH", PathWithFirst(scratch_ / "bin")};
};

// Seconds. One segment lost or merged twice moves a day's length by 2 s, far outside this.
constexpr double kTolerance = 0.4;

TEST_F(Recovery, SkipsAnUnreadableSegmentAndKeepsItWithDelete) {
  for (const bool deleteSources : {false, true}) {
    SCOPED_TRACE(deleteSources);
    const std::string a = Segment("20240718080000");
    const std::string b = Segment("20240718081000", "garbage");
    const std::string c = Segment("20240718082000");
    const RunResult run = Tool(deleteSources ? std::vector<std::string>{"-ie", "-d"} : std::vector<std::string>{"-ie"});
    ASSERT_EQ(1, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("警告：检测到错误 -> " + b + ": moov_atom_not_found\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("警告：将跳过错误文件 " + b + " 并尝试继续合并。\n"));
    // Two readable segments of 2 s each; 6.0 would mean that the garbage one counted.
    EXPECT_NEAR(4.0, ProbeSeconds(Out("2024-07/18.mkv")), kTolerance);
    if (deleteSources) {
      EXPECT_TRUE(Exists(b));
      EXPECT_FALSE(Exists(a));
      EXPECT_FALSE(Exists(c));
      EXPECT_NE(std::string::npos, run.output.find("  - 未合并，保留：" + b + "\n"));
    } else {
      // Without -d the skipped segment is renamed along with the merged ones; only -d makes the
      // tool tell them apart, as deleting it would lose the recording.
      EXPECT_TRUE(Exists(b + ".old"));
      EXPECT_TRUE(Exists(c + ".old"));
    }
    // The next pass uses the same names and must not meet this pass's day file or .old files.
    RemoveAll(Out());
    RemoveAll(Rec());
  }
}

TEST_F(Recovery, APlainOpenErrorIsReportedWithItsOwnCodeAndNotRepaired) {
  InstallUntrunc();
  Segment("20240718080000");
  const std::string b = Segment("20240718081000", "bad-header");
  const RunResult run = Tool({"-fix"});
  EXPECT_NE(std::string::npos, run.output.find("警告：检测到错误 -> " + b + ": FILE_OPEN_ERROR\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("- 合并失败！"));
  EXPECT_FALSE(Exists(scratch_ / "untrunc.log"));
}

TEST_F(Recovery, ReEncodesRefusedAudioOnceAndLaterGroupsStartWithAac) {
  Segment("20240718080000", "h264-alaw");
  Segment("20240718081000", "h264-alaw");
  Segment("20240719080000", "h264-alaw");
  // µ-law, the other G.711 law, as other cameras write it.
  Segment("20240720080000", "h264-mulaw");
  Segment("20240720081000", "h264-mulaw");
  const RunResult run = Tool({"-t", "mp4"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  // One warning for three days: the 18th is refused and merged again with AAC, and the 19th and
  // 20th use AAC from their first attempt, also for the other law.
  EXPECT_EQ(1, CountOccurrences(run.output, "警告：检测到编码错误，尝试强制转码音频！\n")) << run.output;
  EXPECT_EQ(3, CountOccurrences(run.output, "- 合并成功！"));
  for (const char* day : {"2024-07/18.mp4", "2024-07/19.mp4", "2024-07/20.mp4"}) {
    EXPECT_EQ("aac", ProbeAudioCodec(Out(day))) << day;
  }
  EXPECT_NEAR(4.0, ProbeSeconds(Out("2024-07/18.mp4")), kTolerance);
  EXPECT_NEAR(4.0, ProbeSeconds(Out("2024-07/20.mp4")), kTolerance);
}

TEST_F(Recovery, RepairsASegmentWithoutMoovAtomFromItsNeighbour) {
  InstallUntrunc();
  const std::string a = Segment("20240718080000");
  const std::string b = Segment("20240718081000", "no-moov");
  const std::string c = Segment("20240718082000");
  // A second day, so that holding the reference until the end of the run differs from holding it
  // until its own day is done.
  const std::string d = Segment("20240719080000");
  const RunResult run = Tool({"-fix"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("提示：尝试自动修复错误文件 " + b + " 。\n"));
  EXPECT_NE(std::string::npos, run.output.find("提示：使用自动修复文件 " + b + ".fix 替换原文件进行重新合并。\n"));
  // The stand-in logs its arguments as the host reads them.
  EXPECT_EQ("-dst\n" + HostPath(b + ".fix") + "\n" + HostPath(a) + "\n" + HostPath(b) + "\n",
            ReadFile(scratch_ / "untrunc.log"));
  EXPECT_NEAR(6.0, ProbeSeconds(Out("2024-07/18.mkv")), kTolerance);
  EXPECT_FALSE(Exists(b + ".fix"));
  // The reference is held back until the end of the run, then renamed like the others.
  EXPECT_NE(std::string::npos, run.output.find("  - 自动修复参考文件：" + a + "，暂时保留\n"));
  EXPECT_NE(std::string::npos, run.output.find("提示：已重命名暂存文件 " + a + "\n=> 本次合并：")) << run.output;
  for (const std::string& source : {a, b, c, d}) EXPECT_TRUE(Exists(source + ".old")) << source;
}

TEST_F(Recovery, WithoutAReferenceTheOnlyBrokenSegmentCannotBeRepaired) {
  InstallUntrunc();
  const std::string a = Segment("20240718080000", "no-moov");
  const RunResult run = Tool({"-fix", "-d"});
  EXPECT_NE(std::string::npos, run.output.find("警告：错误文件是唯一文件，无法修复，请尝试手动修复\n"));
  EXPECT_NE(std::string::npos, run.output.find("错误：修复失败（无可参考的修复视频，请手动修复）\n- 合并失败！"));
  // A failed day keeps its source under its own name, even with -d.
  EXPECT_TRUE(Exists(a));
  EXPECT_FALSE(Exists(scratch_ / "untrunc.log"));
}

TEST_F(Recovery, ASecondMergeThatWouldLeaveOutTheOldTargetFails) {
  // ffmpeg reports the old day file as unreadable while appending: with -ie and -fix, the day
  // file is neither skipped (the day would be replaced by its new part) nor handed to untrunc.
  InstallUntrunc();
  Segment("20240718070000");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  const std::string day = Out("2024-07/18.mkv");
  const std::string before = ReadFile(day);
  const std::string a = Segment("20240718080000");
  TempFolder fake;
  // Created after the first run, which therefore uses the real ffmpeg. On its second call the
  // script prints the error, does the real work and still exits 0, so the tool has to notice the
  // failure from the message alone. The absolute path keeps the script from calling itself.
  FakeFfmpeg ffmpeg(fake, "if [[ $RUN == 2 ]]; then echo \"[concat @ 0x1] Impossible to open '" + day +
                              "'\" >&2; /usr/bin/ffmpeg \"$@\"; exit 0; fi\nexec /usr/bin/ffmpeg \"$@\"\n");
  const RunResult run = Tool({"-ie", "-fix", "-d"});
  EXPECT_NE(std::string::npos, run.output.find("- 二次合并失败！")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("将跳过错误文件")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("尝试自动修复")) << run.output;
  EXPECT_EQ(before, ReadFile(day));
  EXPECT_TRUE(Exists(Out("2024-07/18.mkv.tmp")));
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv.tmp.swp")));
  EXPECT_TRUE(Exists(a));
}

TEST_F(Recovery, TheLastLineSaysWhatNeedsALook) {
  InstallUntrunc();
  Segment("20240718080000");
  Segment("20240718081000", "no-moov");     // repaired
  Segment("20240718082000", "bad-header");  // left out: no moov to rebuild
  Segment("20240718083000");
  // RunTool takes the whole command line, which leaves room for a second input path that does not
  // exist.
  const RunResult run = RunTool({"-ie", "-fix", "-o", Out(), Rec(), scratch_ / "unmounted"});
  EXPECT_EQ(1, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("=> 本次合并：成功 1 天，失败 0 天，跳过 1 个无法读取的视频，修复 1 个视频，"
                            "1 个指定的路径不存在，2 处录像缺口，共合并 3 个视频，"))
      << run.output;
}

}  // namespace
}  // namespace sequelle::testing
