// Damaged recordings and damaged day files: none of them may stop its day for good, none of
// them may be deleted while a day file lacks what it holds, and nothing is merged twice. Real
// segments, damaged the ways disks, uploads and cameras damage them, counted by packets.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Damaged : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Day(const std::string& name = "18.mkv") const { return Out("2024-07/" + name); }
  // Every packet of video in the day's files (the day file and its parts).
  int DayPackets() const {
    int packets = 0;
    for (const std::string& name : ListFolder(Out("2024-07"))) {
      if (name.starts_with("18") && !name.ends_with(".lock")) packets += ProbeVideoPackets(Day(name));
    }
    return packets;
  }
  // `model` rewritten by ffmpeg (stream copy) with `options` into `path`.
  static void Rewrite(const std::string& model, const std::vector<std::string>& options, const std::string& path) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", model, "-c", "copy"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-f", "mp4", path});
    const RunResult made = RunProgram(argv);
    if (made.exitCode != 0) throw std::runtime_error(made.output);
  }
  static void Cut(const std::string& path, double share) {
    const std::uintmax_t size = std::filesystem::file_size(FsPath(path));
    std::filesystem::resize_file(FsPath(path), static_cast<std::uintmax_t>(share * static_cast<double>(size)));
  }
  static void Zero(const std::string& path, std::size_t at, std::size_t count) {
    std::string bytes = ReadFile(path);
    bytes.replace(at, count, count, '\0');
    WriteFile(path, bytes);
  }
  // A recording damaged as `kind` says, at `path`, at rest.
  void MakeDamaged(const std::string& kind, const std::string& path) {
    const std::string models = scratch_ / "models";
    if (kind == "zeroed data") {
      std::filesystem::copy_file(FsPath(MakeSegments(models, "h264-aac", {"four.mp4"}, 4)[0]), FsPath(path));
      Zero(path, 20000, 16384);
    } else if (kind == "index in front, data cut at 95 %") {
      Rewrite(MakeSegments(models, "h264-aac", {"two.mp4"}, 2)[0], {"-movflags", "faststart"}, path);
      Cut(path, 0.95);
    } else if (kind == "a 600 s index over seconds of data") {
      Rewrite(MakeSegments(models, "h264-aac", {"long.mp4"}, 600)[0], {"-movflags", "faststart"}, path);
      Cut(path, 0.02);
    } else if (kind == "0 bytes") {
      WriteFile(path, "");
    }
    WrittenAgo(path, kAtRest);
  }
};

TEST_F(Damaged, ADamagedSegmentNeverSticksItsDayAndIsNeverDeletedUnmerged) {
  const struct {
    std::string kind;
    // What becomes of it with -ie: left out (the rest merged again without it), merged for what
    // it holds (its readable part, with the rest of the day after it), or set aside as empty.
    enum { kLeftOut, kMergedInPart, kEmpty } fate;
  } rows[] = {
      {"zeroed data", decltype(rows[0].fate)::kLeftOut},
      {"index in front, data cut at 95 %", decltype(rows[0].fate)::kMergedInPart},
      {"a 600 s index over seconds of data", decltype(rows[0].fate)::kMergedInPart},
      {"0 bytes", decltype(rows[0].fate)::kEmpty},
  };
  for (const auto& row : rows) {
    for (const bool skip : {true, false}) {
      for (const bool remove : {false, true}) {
        SCOPED_TRACE(row.kind + (skip ? ", -ie" : "") + (remove ? ", -d" : ""));
        RemoveAll(Rec());
        RemoveAll(Out());
        const std::string first = MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")})[0];
        const std::string damaged = Rec(DateName("20240718081000"));
        MakeDamaged(row.kind, damaged);
        const std::string last = MakeSegments(Rec(), "h264-aac", {DateName("20240718082000")})[0];
        const int whole = ProbeVideoPackets(first) + ProbeVideoPackets(last);
        const int readable = row.fate == decltype(row.fate)::kMergedInPart ? ProbeVideoPackets(damaged) : 0;
        std::vector<std::string> args;
        if (skip) args.push_back("-ie");
        if (remove) args.push_back("-d");
        const RunResult run = Tool(args);
        const std::string kept = Exists(damaged) ? damaged : damaged + ".old";
        switch (row.fate) {
          case decltype(row.fate)::kLeftOut:
            if (!skip) {
              // The day fails; the line names the input and what merges the rest.
              EXPECT_EQ(1, run.exitCode) << run.output;
              EXPECT_NE(std::string::npos, run.output.find("；合并在此文件中中断：" + damaged +
                                                           "（使用 -ie 可跳过此文件，合并其余的文件）"))
                  << run.output;
              EXPECT_TRUE(Exists(first));
              EXPECT_TRUE(Exists(damaged));
              EXPECT_FALSE(Exists(Day()));
              continue;
            }
            EXPECT_EQ(1, run.exitCode) << run.output;  // a recording is in no day file: a look is needed
            EXPECT_NE(std::string::npos, run.output.find("警告：将跳过 " + damaged + " 并重新合并其余的文件。"))
                << run.output;
            EXPECT_NE(std::string::npos, run.output.find("跳过 1 个无法读取的视频")) << run.output;
            EXPECT_EQ(whole, DayPackets());
            break;
          case decltype(row.fate)::kMergedInPart:
            EXPECT_EQ(0, run.exitCode) << run.output;
            EXPECT_NE(std::string::npos, run.output.find("  - 文件不完整，原文件保留为：" + damaged + ".old"))
                << run.output;
            // What is readable of it, and the last segment after it.
            EXPECT_NEAR(whole + readable, DayPackets(), 1) << run.output;
            EXPECT_GE(whole + readable, DayPackets());
            break;
          case decltype(row.fate)::kEmpty:
            EXPECT_EQ(0, run.exitCode) << run.output;
            EXPECT_NE(std::string::npos, run.output.find("提示：文件中没有录像（空文件），不合并：" + damaged))
                << run.output;
            EXPECT_EQ(whole, DayPackets());
            break;
        }
        // Never deleted while no day file holds it whole.
        EXPECT_TRUE(Exists(kept)) << run.output;
        EXPECT_EQ(remove, !Exists(first) && !Exists(first + ".old"));
        // The next night has nothing left that fails, and merges nothing twice: its own new
        // recording and nothing else.
        const int packets = DayPackets();
        const std::string next = MakeSegments(Rec(), "h264-aac", {DateName("20240718090000")})[0];
        const int nextPackets = ProbeVideoPackets(next);
        const RunResult again = Tool(args);
        EXPECT_EQ(0, again.exitCode) << again.output;
        EXPECT_EQ(packets + nextPackets, DayPackets());
        EXPECT_TRUE(Exists(damaged) || Exists(damaged + ".old"));
      }
    }
  }
}

TEST_F(Damaged, ADamagedDayFileStaysAsItIsAndTheNewRecordingsGoIntoTheNextPart) {
  // untrunc must never see a day file: a stand-in that would write anything logs its arguments.
  WriteProgram(scratch_ / "bin/untrunc", "#!/bin/sh\nif [ \"$1\" = -V ]; then exit 0; fi\necho \"$@\" >> '" +
                                             HostPath(scratch_ / "untrunc.log") + "'\nexit 1\n");
  const ScopedEnv path("PATH", PathWithFirst(scratch_ / "bin"));
  const struct {
    std::string damage;
    std::string type;
  } rows[] = {
      {"a bit flipped in the Matroska segment's size", "mkv"},
      {"64 KiB zeroed near its end", "mkv"},
      {"its header zeroed", "mkv"},
      {"an MP4 that lost its index", "mp4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.damage);
    RemoveAll(Rec());
    RemoveAll(Out());
    const std::vector<std::string> args = {"-d", "-ie", "-fix", "-t", row.type};
    MakeSegments(Rec(), "h264-aac", {DateName("20240718070000"), DateName("20240718071000")}, 10);
    ASSERT_EQ(0, Tool(args).exitCode);
    const std::string day = Day("18." + row.type);
    const std::string bytes = ReadFile(day);
    if (row.damage.starts_with("a bit flipped")) {
      const std::size_t segment = bytes.find("\x18\x53\x80\x67");
      ASSERT_NE(std::string::npos, segment);
      std::string flipped = bytes;
      flipped[segment + 4 + 5] = static_cast<char>(flipped[segment + 4 + 5] ^ 0x10);
      WriteFile(day, flipped);
    } else if (row.damage.starts_with("64 KiB")) {
      Zero(day, bytes.size() - 80 * 1024, 64 * 1024);
    } else if (row.damage.starts_with("its header")) {
      Zero(day, 0, 4096);
    } else {
      Cut(day, 0.9);
    }
    const std::string damaged = ReadFile(day);
    const std::vector<std::string> later =
        MakeSegments(Rec(), "h264-aac", {DateName("20240718080000"), DateName("20240718081000")});
    const int packets = ProbeVideoPackets(later[0]) + ProbeVideoPackets(later[1]);

    const RunResult run = Tool(args);
    EXPECT_EQ(0, run.exitCode) << run.output;  // the day is merged: into its next part
    EXPECT_NE(std::string::npos, run.output.find("警告：已有的合并文件已损坏（")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("新的录像写入下一个文件：" + day + "\n")) << run.output;
    EXPECT_EQ(damaged, ReadFile(day));
    const std::string next = Day("18 (2)." + row.type);
    EXPECT_EQ(packets, ProbeVideoPackets(next));
    for (const std::string& source : later) EXPECT_FALSE(Exists(source));
    EXPECT_FALSE(Exists(scratch_ / "untrunc.log")) << ReadFile(scratch_ / "untrunc.log");

    // The next night appends to the sound part and leaves the damaged one alone again.
    const std::string more = MakeSegments(Rec(), "h264-aac", {DateName("20240718090000")})[0];
    const int morePackets = ProbeVideoPackets(more);
    const RunResult again = Tool(args);
    EXPECT_EQ(0, again.exitCode) << again.output;
    EXPECT_EQ(packets + morePackets, ProbeVideoPackets(next));
    EXPECT_EQ(damaged, ReadFile(day));
  }
}

}  // namespace
}  // namespace sequelle::testing
