// What the tool hands to ffmpeg and how it reads ffmpeg's answers, with a scripted stand-in.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Protocol : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  FakeFfmpeg ffmpeg_{scratch_};
};

// A concat list of `files` as the tool writes it: one entry a line in single quotes (a quote
// closes them, is escaped and opens them again), lines ended the system's way.
std::string ListOf(const std::vector<std::string>& files) {
  std::string list;
  for (const std::string& file : files) {
    list += "file '";
    for (const char c : file) list += c == '\'' ? std::string("'\\''") : std::string(1, c);
    list += "'" + std::string(kTextLineEnd);
  }
  return list;
}

// The entries of a concat list that name the files to merge, in their order: the chapter lines
// after them carry the record.
std::string FileEntries(const std::string& list) {
  std::string entries;
  for (const std::string& line : Lines(list)) {
    if (line.starts_with("file ")) entries += line + std::string(kTextLineEnd);
  }
  return entries;
}

// Whether `day` holds the short segments `sources` (their names) in this order: its record lists
// them whole, and it holds their pictures.
void ExpectHolds(const std::string& day, const std::vector<std::string>& sources) {
  std::vector<std::string> names;
  for (const std::string& source : sources) names.push_back(source.substr(source.find_last_of("/\\") + 1));
  EXPECT_EQ(names, ProbeWholeRecordings(day));
  EXPECT_EQ(static_cast<int>(sources.size()) * ShortSegmentPackets(), ProbeVideoPackets(day));
}

// The first value that follows `option` in a run's arguments and starts with `start`.
std::string ValueOf(const std::vector<std::string>& args, const std::string& option, const std::string& start = "") {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option && args[i + 1].starts_with(start)) return args[i + 1];
  }
  return "";
}

TEST_F(Protocol, PassesTheCommandLineAndAListOfAbsolutePathsThatIsRemovedAfterwards) {
  const std::string a = ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240718081000");
  const size_t size = ReadFile(a).size();
  const long long length = std::llround(ProbeSeconds(a) * 1e6);  // in µs
  const RunResult run = RunTool({"-o", "out", "rec"}, scratch_.path());
  ASSERT_EQ(0, run.exitCode) << run.output;
  ASSERT_EQ(1, ffmpeg_.Runs());
  const std::vector<std::string> args = ffmpeg_.Arguments(1);
  // The record of what the day file holds goes on the command line, with a chapter title for
  // each segment; the chapters' times end the list.
  ASSERT_EQ(28u, args.size());
  EXPECT_EQ((std::vector<std::string>{"-hide_banner", "-safe", "0", "-f", "concat", "-i"}),
            std::vector<std::string>(args.begin(), args.begin() + 6));
  // Every video, audio and subtitle stream is mapped: ffmpeg alone keeps one of each kind.
  EXPECT_EQ((std::vector<std::string>{"-c:v", "copy", "-c:a", "copy", "-map", "0:v?", "-map", "0:a?", "-map", "0:s?",
                                      "-metadata"}),
            std::vector<std::string>(args.begin() + 7, args.begin() + 18));
  EXPECT_TRUE(args[18].starts_with("creation_time=2024-07-1")) << args[18];
  EXPECT_EQ("-metadata", args[19]);
  EXPECT_TRUE(args[20].starts_with("SEQUELLE_RECORD=4/0 " + std::to_string(size) + " ")) << args[20];
  EXPECT_TRUE(args[20].ends_with(" 01_20240718081000_20240718082000.mp4")) << args[20];
  EXPECT_EQ((std::vector<std::string>{"-metadata:c:0", "title=2024-07-18 08:00:00", "-metadata:c:1",
                                      "title=2024-07-18 08:10:00", "-f", "matroska", Out("2024-07/18.mkv.tmp")}),
            std::vector<std::string>(args.begin() + 21, args.end()));
  EXPECT_FALSE(Exists(args[6]));  // the list is gone
  EXPECT_EQ(
      ListOf({a, b}) + fmt::format("chapter 1 0us {0}us{2}chapter 2 {0}us {1}us{2}", length, 2 * length, kTextLineEnd),
      ffmpeg_.List(1));
  ExpectHolds(Out("2024-07/18.mkv"), {a, b});
}

TEST_F(Protocol, PathsWithBlanksQuotesAndOtherScriptsReachFfmpegWhole) {
  // What a command line could split at or read as its own syntax: blanks, quotes, percent signs,
  // carets, ampersands, brackets and another script (a Windows name takes no '"').
  const std::string odd = "门 \"前\" it's 50% & ^x (1)";
  const std::string folder = Rec(NameAllowed(odd) ? odd : "门 前 it's 50% & ^x (1)");
  const std::string out = scratch_ / "day files 'all' 录像 %PATH%";
  const std::string a = PathIn(folder, DateName("20240718080000"));
  const std::string b = PathIn(folder, DateName("20240718081000"));
  WriteSegment(a);
  WriteSegment(b);
  const RunResult run = RunTool({"-o", out, Rec()});
  ASSERT_EQ(0, run.exitCode) << run.output;
  ASSERT_EQ(1, ffmpeg_.Runs());
  // As ffmpeg reads its arguments (on Windows parsed back from the one command line).
  const std::vector<std::string> args = ffmpeg_.Arguments(1);
  EXPECT_EQ(PathIn(out, "2024-07/18.mkv.tmp"), args.back());
  const std::string record = ValueOf(args, "-metadata", "SEQUELLE_RECORD=");
  EXPECT_TRUE(record.ends_with(" 01_20240718081000_20240718082000.mp4")) << record;
  EXPECT_EQ(ListOf({a, b}), FileEntries(ffmpeg_.List(1)));
  ExpectHolds(PathIn(out, "2024-07/18.mkv"), {a, b});
}

TEST_F(Protocol, ADayFileThatAPlayerHoldsOpenStaysAsItIsAndTheNextRunAppends) {
  if (!OpenFilesBlockReplacing()) GTEST_SKIP() << "a file that is being read can be replaced here";
  ShortSegment("20240718080000");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  const std::string day = Out("2024-07/18.mkv");
  const std::string before = ReadFile(day);
  const std::string later = ShortSegment("20240718090000");
  const std::string nextDay = ShortSegment("20240719080000");
  {
    // The held day fails alone: the next day is merged, and the run ends with its summary.
    const FileHeldOpen player(day);
    ASSERT_TRUE(player.ok());
    const RunResult run = Tool({"-d"});
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("警告：无法将 " + day + ".tmp.swp 移动到 " + day + "（" +
                                                 SystemText(SystemError::kHeldOpen) +
                                                 "），本次合并作废，本日的源文件保持不变，下次运行时重新合并。\n"))
        << run.output;
    EXPECT_NE(std::string::npos, run.output.find("=> 本次合并：成功 1 天，失败 1 天")) << run.output;
    EXPECT_EQ(before, ReadFile(day));
    EXPECT_TRUE(Exists(later));
    EXPECT_FALSE(Exists(nextDay));
    EXPECT_EQ((std::vector<std::string>{"18.mkv", "19.mkv"}), ListFolder(Out("2024-07")));
  }
  // The player closed: the next run puts the new part in.
  const RunResult again = Tool({"-d"});
  ASSERT_EQ(0, again.exitCode) << again.output;
  EXPECT_NE(before, ReadFile(day));
  EXPECT_FALSE(Exists(later));
}

TEST_F(Protocol, TheSecondMergePutsTheOldTargetFirstAndNeverTranscodes) {
  ShortSegment("20240718070000");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  ShortSegment("20240718080000");
  // The first merge refuses the audio, which switches re-encoding on for the rest of the run.
  TempFolder fake;
  FakeFfmpeg ffmpeg(
      fake,
      "if [[ $RUN == 1 ]]; then echo '[mp4 @ 0x1] Could not find tag for codec pcm_alaw in stream #1, codec not "
      "currently supported in container' >&2; exit 1; fi\n");
  const RunResult run = Tool({"-t", "mkv"});
  ASSERT_EQ(3, ffmpeg.Runs()) << run.output;
  const std::string target = Out("2024-07/18.mkv");
  EXPECT_EQ("aac", ValueOf(ffmpeg.Arguments(2), "-c:a"));
  EXPECT_EQ(ListOf({target, target + ".tmp"}), FileEntries(ffmpeg.List(3)));
  EXPECT_EQ(target + ".tmp.swp", ffmpeg.Arguments(3).back());
  EXPECT_EQ("copy", ValueOf(ffmpeg.Arguments(3), "-c:a"));
  // The day file is what the third merge wrote: the old day, then the new part.
  EXPECT_EQ(2 * ShortSegmentPackets(), ProbeVideoPackets(target)) << run.output;
  EXPECT_EQ((std::vector<std::string>{DateName("20240718070000"), DateName("20240718080000")}),
            ProbeWholeRecordings(target));
  EXPECT_FALSE(Exists(target + ".tmp"));
  EXPECT_FALSE(Exists(target + ".tmp.swp"));
}

TEST_F(Protocol, AnErrorLineEndsAHangingFfmpegAtOnce) {
  ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240718081000");
  ffmpeg_.SetBehaviour("echo \"[concat @ 0x1] Impossible to open '" + b + "'\" >&2; exec sleep 60\n");
  const auto started = std::chrono::steady_clock::now();
  const RunResult run = Tool({});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Without -ie the run says what would merge the rest of the day.
  EXPECT_NE(std::string::npos, run.output.find("警告：检测到错误 -> " + b + ": FILE_OPEN_ERROR\n\n警告：无法读取 " + b +
                                               "，本次合并失败；使用 -ie 可跳过此文件，合并其余的文件\n- 合并失败！\n"))
      << run.output;
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv.tmp")));
  EXPECT_TRUE(Exists(b));
}

TEST_F(Protocol, AReportedErrorIsAFailureEvenWhenFfmpegExitsWithZero) {
  const std::string a = ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240718081000");
  // ffmpeg stops reading at the file it cannot open, finishes the output and exits with 0.
  ffmpeg_.SetBehaviour("echo \"[concat @ 0x1] Impossible to open '" + b +
                       "'\" >&2; echo partial > \"$TARGET\"; exit 0\n");
  const RunResult run = Tool({"-d"});
  EXPECT_NE(std::string::npos, run.output.find("- 合并失败！")) << run.output;
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv")));
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv.tmp")));
}

TEST_F(Protocol, SkippedSegmentsAreLeftOutAndNeverDeleted) {
  const std::string a = ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240718081000");
  const std::string c = ShortSegment("20240718082000");
  ffmpeg_.SetBehaviour("if grep -qF '" + b +
                       "' \"$LIST\"; then echo 'moov atom not found' >&2; "
                       "echo \"Impossible to open '" +
                       b + "'\" >&2; exit 1; fi\n");
  const RunResult run = Tool({"-ie", "-d"});
  ASSERT_EQ(2, ffmpeg_.Runs()) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("警告：检测到错误 -> " + b + ": moov_atom_not_found\n"));
  EXPECT_NE(std::string::npos, run.output.find("警告：将跳过错误文件 " + b + " 并尝试继续合并。\n"));
  EXPECT_EQ(ListOf({a, c}), FileEntries(ffmpeg_.List(2)));
  EXPECT_NE(std::string::npos, run.output.find("  - 未合并，保留：" + b + "\n"));
  EXPECT_FALSE(Exists(a));
  EXPECT_TRUE(Exists(b));
  EXPECT_FALSE(Exists(c));
}

TEST_F(Protocol, EverySkippedSegmentOfADayIsKeptWithDelete) {
  const std::string a = ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240718081000");
  const std::string c = ShortSegment("20240718082000");
  const std::string d = ShortSegment("20240718083000");
  ffmpeg_.SetBehaviour("for bad in '" + b + "' '" + c +
                       "'; do if grep -qF \"$bad\" \"$LIST\"; then echo \"Impossible to open '$bad'\" >&2; exit 1; fi; "
                       "done\n");
  const RunResult run = Tool({"-ie", "-d"});
  ASSERT_EQ(3, ffmpeg_.Runs()) << run.output;
  EXPECT_EQ(ListOf({a, d}), FileEntries(ffmpeg_.List(3)));
  for (const std::string& kept : {b, c}) {
    EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_NE(std::string::npos, run.output.find("  - 未合并，保留：" + kept + "\n")) << run.output;
  }
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(d));
}

TEST_F(Protocol, AReportedFileThatIsInNoEntryIsRetriedOnceThenTheMergeFails) {
  ShortSegment("20240718080000");
  ffmpeg_.SetBehaviour("echo \"Impossible to open '/elsewhere/x.mp4'\" >&2; exit 1\n");
  const RunResult run = Tool({"-ie"});
  EXPECT_EQ(2, ffmpeg_.Runs()) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("错误：ffmpeg 报告的文件不在合并列表中：/elsewhere/x.mp4\n- 合并失败！"))
      << run.output;
}

TEST_F(Protocol, ARefusedAudioCodecIsRetriedOnceWithAacAndLaterGroupsStartWithIt) {
  ShortSegment("20240718080000");
  ShortSegment("20240719080000");
  ffmpeg_.SetBehaviour(
      "if [[ \" $* \" == *' -c:a copy '* ]]; then echo '[mp4 @ 0x1] Could not find tag for codec pcm_alaw in stream "
      "#1, "
      "codec not currently supported in container' >&2; : > \"$TARGET\"; exit 1; fi\n");
  const RunResult run = Tool({"-t", "mp4"});
  ASSERT_EQ(3, ffmpeg_.Runs()) << run.output;
  EXPECT_EQ(1, CountOccurrences(run.output, "警告：检测到编码错误，尝试强制转码音频！\n"));
  EXPECT_EQ("copy", ValueOf(ffmpeg_.Arguments(1), "-c:a"));
  EXPECT_EQ("aac", ValueOf(ffmpeg_.Arguments(2), "-c:a"));
  EXPECT_EQ("aac", ValueOf(ffmpeg_.Arguments(3), "-c:a"));
  EXPECT_EQ("mp4", ffmpeg_.Arguments(3).end()[-2]);
  EXPECT_EQ(2, CountOccurrences(run.output, "- 操作完成！"));
}

TEST_F(Protocol, FfmpegGetsNoInputFromTheUsersTerminal) {
  ShortSegment("20240718080000");
  ffmpeg_.SetBehaviour("cat > '" + HostPath(scratch_ / "stdin-seen") + "'\n");
  const RunResult run = RunToolWithInput({"-o", Out(), Rec()}, "q\nq\n");
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ("", ReadFile(scratch_ / "stdin-seen"));
}

TEST_F(Protocol, TheFfmpegCheckGetsNoInputFromTheUsersTerminalEither) {
  WriteProgram(ffmpeg_.binFolder() + "/ffmpeg",
               "#!/bin/sh\ncat > '" + HostPath(scratch_ / "stdin-seen") + "'\nexit 0\n");
  const RunResult run = RunToolWithInput({}, "q\n");
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ("", ReadFile(scratch_ / "stdin-seen"));
}

TEST_F(Protocol, OutputThatIsNotUtf8AndHugeBurstsDoNotStopTheMerge) {
  ShortSegment("20240718080000");
  ffmpeg_.SetBehaviour(
      "printf 'bad \\xff\\xfe bytes\\r' >&2; head -c 2000000 /dev/zero | tr '\\0' 'x' >&2; "
      "head -c 2000000 /dev/zero; echo >&2; echo 'video:1kB audio:1kB muxing overhead: 1%' >&2\n");
  const RunResult run = Tool({"-v"});
  EXPECT_NE(std::string::npos, run.output.find("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n")) << run.output.substr(0, 2000);
  EXPECT_NE(std::string::npos, run.output.find("- 操作完成！"));
}

TEST_F(Protocol, TheRepairReferenceIsHeldBackUntilTheEndAndAFailedDisposalIsReported) {
  WriteProgram(ffmpeg_.binFolder() + "/untrunc", "#!/bin/sh\nexit 0\n");
  const std::string a = ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240718081000");
  const std::string c = ShortSegment("20240719080000");
  const RunResult run = Tool({"-fix"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("  - 重命名：" + a + "\n  - 自动修复参考文件：" + b + "，暂时保留\n"));
  EXPECT_NE(std::string::npos, run.output.find("  - 重命名：" + c + "\n- 操作完成！\n"));
  EXPECT_NE(std::string::npos, run.output.find("- 操作完成！\n提示：已重命名暂存文件 " + b + "\n=> 本次合并："))
      << run.output;
  EXPECT_TRUE(Exists(b + ".old"));

  // The same with the reference's ".old" name taken: the final disposal says why it failed.
  const std::string d = ShortSegment("20240720080000");
  const std::string e = ShortSegment("20240720081000");
  WriteFile(e + ".old", "taken");
  const RunResult second = Tool({"-fix"});
  EXPECT_EQ(1, second.exitCode);
  EXPECT_NE(std::string::npos, second.output.find("提示：已重命名暂存文件 " + e + "\n警告：处理暂存文件失败 -> " +
                                                  SystemText(SystemError::kNameTaken) + "\n=> 本次合并："))
      << second.output;
  EXPECT_TRUE(Exists(e));
  EXPECT_TRUE(Exists(d + ".old"));
}

TEST_F(Protocol, ADayWhoseFileCannotBePutInPlaceFailsAloneAndTheOtherDaysMerge) {
  const std::string a = ShortSegment("20240718080000");
  const std::string b = ShortSegment("20240719080000");
  std::filesystem::create_directories(FsPath(Out("2024-07/18.mkv")));  // the target's place is taken by a folder
  const RunResult run = Tool({"-d"});
  EXPECT_EQ(1, run.exitCode);
  EXPECT_NE(std::string::npos, run.output.find("- 合并成功！\n警告：无法将 " + Out("2024-07/18.mkv.tmp") + " 移动到 " +
                                               Out("2024-07/18.mkv") + "（" + SystemText(SystemError::kNameTaken) +
                                               "），本次合并作废，本日的源文件保持不变，下次运行时重新合并。\n"))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("=> 本次合并：成功 1 天，失败 1 天")) << run.output;
  EXPECT_TRUE(Exists(a));
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv.tmp")));
  EXPECT_FALSE(Exists(b));
  EXPECT_TRUE(Exists(Out("2024-07/19.mkv")));
}

TEST_F(Protocol, ASourceThatChangedWhileFfmpegReadItSpoilsTheDayAndEverySourceStays) {
  const struct {
    std::string name;
    std::string change;  // shell commands on "$B" once the merge has read it
  } rows[] = {
      {"replaced by another file", "printf '<a new recording>' > \"$B.new\"; mv \"$B.new\" \"$B\""},
      {"rewritten in place, same size",
       "tr 'a-z' 'A-Z' < \"$B\" > \"$B.upper\"; cat \"$B.upper\" > \"$B\"; rm \"$B.upper\""},
      {"grown", "printf 'more' >> \"$B\""},
  };
  for (const auto& row : rows) {
    for (const bool remove : {false, true}) {
      SCOPED_TRACE(row.name + (remove ? ", -d" : ""));
      RemoveAll(Out());
      RemoveAll(Rec());
      const std::string a = ShortSegment("20240718080000");
      const std::string b = ShortSegment("20240718081000");
      ScopedEnv named("B", HostPath(b));
      ffmpeg_.SetBehaviour("/usr/bin/ffmpeg \"$@\" || exit; " + row.change + "; exit 0\n");
      const RunResult run = Tool(remove ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
      EXPECT_EQ(1, run.exitCode) << run.output;
      EXPECT_NE(std::string::npos, run.output.find("警告：源文件在合并过程中被改动，本次合并作废，本日的源文件保持不变，"
                                                   "下次运行时重新合并：" +
                                                   b + "\n"))
          << run.output;
      EXPECT_NE(std::string::npos, run.output.find("成功 0 天，失败 1 天")) << run.output;
      EXPECT_TRUE(Exists(b));
      EXPECT_FALSE(Exists(b + ".old"));
      EXPECT_TRUE(Exists(a));  // the day is merged again, whole, by the next run
      EXPECT_FALSE(Exists(Out("2024-07/18.mkv")));
    }
  }
}

TEST_F(Protocol, FfmpegRunsWithAHeapThatIsNotTrimmedUnlessTheUserTunedItsOwn) {
  ShortSegment("20240718080000");
  ffmpeg_.SetBehaviour("printf '%s' \"$GLIBC_TUNABLES\" > '" + HostPath(scratch_ / "tunables") + "'\n");
  ASSERT_EQ(0, Tool({}).exitCode);
  EXPECT_EQ("glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=67108864",
            ReadFile(scratch_ / "tunables"));
  ScopedEnv own("GLIBC_TUNABLES", "glibc.malloc.arena_max=1");
  ShortSegment("20240718090000");
  ASSERT_EQ(0, Tool({}).exitCode);
  EXPECT_EQ("glibc.malloc.arena_max=1", ReadFile(scratch_ / "tunables"));
}

}  // namespace
}  // namespace sequelle::testing
