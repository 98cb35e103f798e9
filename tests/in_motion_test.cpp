// Recordings in motion: a camera, an upload or a sync tool still writing a file when the run
// comes. The file is neither merged, renamed nor deleted before it is finished, whatever its
// name says, and once finished it is merged whole and once. Real writers, real media, checked
// by packet counts.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class InMotion : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Day() const { return Out("2024-07/18.mkv"); }
  // A finished 4-second recording laid out as `layout` says: "index last" (as ffmpeg and most
  // cameras write it), "faststart" (index in front, as an upload copies it), "fragments".
  std::string Model(const std::string& layout) {
    const std::string plain = MakeSegments(scratch_ / "model", "h264-aac", {"plain.mp4"}, 4)[0];
    if (layout == "index last") return plain;
    const std::string path = scratch_ / ("model/" + layout + ".mp4");
    const std::string flags = layout == "faststart" ? "faststart" : "frag_keyframe+empty_moov";
    const RunResult made = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain, "-c", "copy", "-movflags",
                                       flags, "-f", "mp4", path});
    if (made.exitCode != 0) throw std::runtime_error(made.output);
    return path;
  }
  // Where the first fragment of a fragmented MP4 begins: its header alone ends there.
  static std::int64_t FirstFragment(const std::string& path) {
    const std::string bytes = ReadFile(path);
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
      std::uint32_t length = 0;
      for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
      if (bytes.compare(at + 4, 4, "moof") == 0) return static_cast<std::int64_t>(at);
      if (length < 8) break;
      at += length;
    }
    throw std::runtime_error("no fragment in " + path);
  }
  static std::int64_t Share(const std::string& path, double share) {
    return static_cast<std::int64_t>(static_cast<double>(std::filesystem::file_size(FsPath(path))) * share);
  }
};

TEST_F(InMotion, AFileThatAWriterHoldsOpenIsLeftAloneUntilItIsFinishedThenMergedWhole) {
  // Each name says the recording ended long ago (a camera clock behind, or a name given at the
  // start): only the open file tells.
  const struct {
    std::string layout;
    double share;  // of the file written when the run comes; 0: the header of a fragmented file
  } rows[] = {{"index last", 0.6}, {"faststart", 0.6}, {"fragments", 0}, {"fragments", 0.7}};
  for (const auto& row : rows) {
    for (const bool remove : {false, true}) {
      SCOPED_TRACE(row.layout + " at " + std::to_string(row.share) + (remove ? ", -d" : ""));
      RemoveAll(Rec());
      RemoveAll(Out());
      const std::string model = Model(row.layout);
      const std::string done = MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")})[0];
      const std::string live = Rec(DateName("20240718081000"));
      const std::int64_t first = row.share == 0 ? FirstFragment(model) : Share(model, row.share);
      GrowingFile writer(model, live, {first}, {.indexLast = row.layout == "index last"});
      std::vector<std::string> args = {"-ie"};
      if (remove) args.push_back("-d");
      const int donePackets = ProbeVideoPackets(done);
      const RunResult run = Tool(args);
      ASSERT_EQ(0, run.exitCode) << run.output;
      EXPECT_NE(std::string::npos, run.output.find("提示：文件正在被写入（")) << run.output;
      EXPECT_NE(std::string::npos, run.output.find("，留待以后合并：" + live + "\n")) << run.output;
      EXPECT_NE(std::string::npos, run.output.find("1 个视频仍在写入，留待以后合并")) << run.output;
      EXPECT_TRUE(Exists(live));
      EXPECT_FALSE(Exists(live + ".old"));
      EXPECT_EQ(donePackets, ProbeVideoPackets(Day()));

      writer.Finish();
      const int livePackets = ProbeVideoPackets(live);
      ASSERT_EQ(ProbeVideoPackets(model), livePackets);
      if (row.layout == "fragments") {
        // Closed, but a fragmented file never shows that it is finished: it waits until it has
        // not changed for the settle age.
        const RunResult soon = Tool(args);
        EXPECT_NE(std::string::npos, soon.output.find("提示：文件不完整（分段写入的 MP4），最近 300 秒内有改动")) << soon.output;
        EXPECT_TRUE(Exists(live));
        WrittenAgo(live, kAtRest);
      }
      const RunResult later = Tool(args);
      ASSERT_EQ(0, later.exitCode) << later.output;
      EXPECT_EQ(std::string::npos, later.output.find("留待以后合并")) << later.output;
      EXPECT_EQ(donePackets + livePackets, ProbeVideoPackets(Day()));  // all of it, and the first one once
      EXPECT_EQ(remove, !Exists(live + ".old"));
      EXPECT_FALSE(Exists(live));
    }
  }
}

TEST_F(InMotion, AFileThatIsNotWholeWaitsForTheSettleAgeThenCountsAsDamaged) {
  // Written by a program this machine cannot see (a camera writing to a share, an upload from
  // another machine): the file has no open handle here, only its recent changes tell.
  const std::string model = Model("faststart");
  const std::string done = MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")})[0];
  const std::string live = Rec(DateName("20240718081000"));
  GrowingFile writer(model, live, {Share(model, 0.5)}, {.closeBetween = true});
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("提示：文件不完整（文件在第 ")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("最近 300 秒内有改动，可能仍在写入，留待以后合并：" + live + "\n"))
      << run.output;
  EXPECT_FALSE(Exists(done));
  EXPECT_TRUE(Exists(live));

  // A shorter settle age that has passed, or a writer that stopped for good: what is there is
  // merged for what it holds, and the original is kept (the day file lacks its missing end).
  const RunResult settled = Tool({"-d", "--settle", "0"});
  ASSERT_EQ(0, settled.exitCode) << settled.output;
  EXPECT_NE(std::string::npos, settled.output.find("  - 文件不完整，原文件保留为：" + live + ".old\n")) << settled.output;
  EXPECT_TRUE(Exists(live + ".old"));
  writer.Abandon();  // it never comes back: the day file and the .old file hold what it wrote
}

TEST_F(InMotion, ASourceThatChangesWhileFfmpegReadsItSpoilsTheMergeNotTheRecord) {
  // ffmpeg (here: a wrapper around it) reads a source that changed after the tool read it: the
  // record would hold the version the tool read, and the next run would merge the new one too.
  const struct {
    std::string change;
    std::string script;  // run before ffmpeg; $SOURCE is the source, $OTHER another recording
  } rows[] = {
      {"replaced by another recording", "cp -- \"$OTHER\" \"$SOURCE.new\"; mv -- \"$SOURCE.new\" \"$SOURCE\""},
      {"rewritten in place", "cat -- \"$OTHER\" > \"$SOURCE\""},
      {"completed in place", "cat -- \"$FULL\" > \"$SOURCE\""},
  };
  const std::string other = MakeSegments(scratch_ / "model", "h264-aac", {"other.mp4"}, 4)[0];
  const std::string full = Model("faststart");
  for (const auto& row : rows) {
    for (const bool append : {false, true}) {
      SCOPED_TRACE(row.change + (append ? ", append" : ", new day file"));
      RemoveAll(Rec());
      RemoveAll(Out());
      std::string before;
      if (append) {
        MakeSegments(Rec(), "h264-aac", {DateName("20240718070000")});
        ASSERT_EQ(0, Tool({"-d"}).exitCode);
        before = ReadFile(Day());
      }
      const std::string first = MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")})[0];
      const std::string source = Rec(DateName("20240718081000"));
      if (row.change == "completed in place") {
        // A faststart copy cut short, at rest: it is merged for what it holds.
        WriteFile(source, ReadFile(full).substr(0, std::filesystem::file_size(FsPath(full)) / 2));
        WrittenAgo(source, kAtRest);
      } else {
        MakeSegments(Rec(), "h264-aac", {DateName("20240718081000")});
      }
      const int dayPackets = append ? ProbeVideoPackets(Day()) : 0;
      {
        TempFolder fake;
        FakeFfmpeg ffmpeg(fake, "if [[ $RUN == 1 ]]; then SOURCE='" + HostPath(source) + "' OTHER='" + HostPath(other) +
                                    "' FULL='" + HostPath(full) + "'; " + row.script + "; fi\nexec /usr/bin/ffmpeg \"$@\"\n");
        const RunResult run = Tool({"-d"});
        EXPECT_EQ(1, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos,
                  run.output.find("警告：源文件在合并过程中被改动，本次合并作废，本日的源文件保持不变，下次运行时重新合并：" +
                                  source + "\n"))
            << run.output;
        EXPECT_TRUE(Exists(first));
        EXPECT_TRUE(Exists(source));
        if (append) {
          EXPECT_TRUE(before == ReadFile(Day()));
        } else {
          EXPECT_FALSE(Exists(Day()));
        }
        EXPECT_EQ(append ? std::vector<std::string>{"18.mkv"} : std::vector<std::string>{}, ListFolder(Out("2024-07")))
            << run.output;
      }
      // The next run merges each recording as it is now, once.
      const int expected = dayPackets + ProbeVideoPackets(first) + ProbeVideoPackets(source);
      const RunResult next = Tool({"-d"});
      ASSERT_EQ(0, next.exitCode) << next.output;
      EXPECT_EQ(expected, ProbeVideoPackets(Day()));
      EXPECT_FALSE(Exists(source));
      const RunResult again = Tool({"-d"});
      EXPECT_EQ(expected, ProbeVideoPackets(Day())) << again.output;
    }
  }
}

TEST_F(InMotion, AnUnfinishedMergeThatAProgramStillWritesIsNotRemoved) {
  // An ffmpeg that outlived a run killed outright still writes the day's ".tmp": the next run
  // neither removes it nor merges the day.
  const std::string source = MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")})[0];
  std::filesystem::create_directories(FsPath(Out("2024-07")));
  const std::string model = Model("index last");
  GrowingFile orphan(model, Day() + ".tmp", {Share(model, 0.3)}, {});
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("提示：上次运行留下的临时文件仍在被写入（")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("1 天的临时文件仍在被写入，留待以后合并")) << run.output;
  EXPECT_TRUE(Exists(source));
  EXPECT_TRUE(Exists(Day() + ".tmp"));
  EXPECT_FALSE(Exists(Day()));
  orphan.Finish();
  const RunResult later = Tool({"-d"});
  ASSERT_EQ(0, later.exitCode) << later.output;
  EXPECT_NE(std::string::npos, later.output.find("提示：已删除上次运行留下的临时文件：" + Day() + ".tmp")) << later.output;
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(10, ProbeVideoPackets(Day()));
}

}  // namespace
}  // namespace sequelle::testing
