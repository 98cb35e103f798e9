// --prune-old on real day files: only the ".old" copies that a sound day file holds whole, under
// their names, with their sizes and digests, go; every other one stays byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "helpers/size_text.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

constexpr std::chrono::hours kForty(40 * 24);

class PruneOld : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Segment(const std::string& start, double seconds = 2, const std::string& kind = "h264-aac") {
    return MakeSegments(Rec(), kind, {DateName(start)}, seconds)[0];
  }
  // An MP4 whose index is in front and whose data ends at 95 %: merged for what it holds.
  std::string CutShort(const std::string& start) {
    const std::string model = MakeSegments(scratch_ / "model", "h264-aac", {"six.mp4"}, 6)[0];
    const std::string path = Rec(DateName(start));
    EXPECT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", model, "-c", "copy", "-movflags",
                             "faststart", "-f", "mp4", path})
                     .exitCode);
    std::filesystem::resize_file(FsPath(path), std::filesystem::file_size(FsPath(path)) * 95 / 100);
    WrittenAgo(path, kAtRest);
    return path;
  }
  static void Cut(const std::string& path, double share) {
    std::filesystem::resize_file(FsPath(path),
                                 static_cast<std::uintmax_t>(share * std::filesystem::file_size(FsPath(path))));
  }
};

TEST_F(PruneOld, DeletesOnlyTheOldCopiesASoundDayFileHoldsWholeUnderTheirNameSizeAndDigest) {
  // What each ".old" file is, and why it must stay (empty: it may go).
  struct Copy {
    std::string path;
    std::string kept;
  };
  std::vector<Copy> copies;
  const auto add = [&](const std::string& source, const std::string& kept) {
    copies.push_back({source + ".old", kept});
  };
  add(Segment("20240718080000"), "");
  add(Segment("20240718081000"), "修改时间还不够久");
  add(Segment("20240718082000"), "合并文件中的同名录像大小或内容不同");  // a byte changed, then
  add(Segment("20240718083000"), "合并文件中的同名录像大小或内容不同");  // another recording put under its name
  add(CutShort("20240718084000"), "合并文件只包含它的一部分");
  add(Segment("20240718085000", 2, "garbage"), "此前合并时未能合并");
  add(Segment("20240719080000"), "包含它的合并文件已损坏");
  Segment("20240719081000");
  const RunResult merged = Tool({"-ie"});
  ASSERT_EQ(1, merged.exitCode) << merged.output;  // the unreadable one was left out
  for (const Copy& copy : copies) ASSERT_TRUE(Exists(copy.path)) << copy.path << "\n" << merged.output;

  // Never merged: its day file lists no such name.
  const std::string unheld = Rec(DateName("20240718120000")) + ".old";
  WriteSegment(unheld);
  copies.push_back({unheld, "合并文件的记录中没有它"});
  // Of another day, whose day file is not there.
  const std::string dayless = Rec(DateName("20240717120000")) + ".old";
  WriteSegment(dayless);
  copies.push_back({dayless, "它那一天没有合并文件"});
  {
    std::string bytes = ReadFile(copies[2].path);
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(copies[2].path, bytes);
  }
  WriteFile(copies[3].path, ReadFile(Segment("20240720080000", 3)));
  RemoveAll(Rec(DateName("20240720080000")));
  Cut(Out("2024-07/19.mkv"), 0.5);
  for (const Copy& copy : copies) {
    if (copy.kept != "修改时间还不够久") WrittenAgo(copy.path, kForty);
  }
  // A new recording: the run merges as well as prunes.
  const std::string fresh = Segment("20240721080000");
  std::map<std::string, std::string> before;
  for (const Copy& copy : copies) before[copy.path] = ReadFile(copy.path);

  // A dry run says what it would delete, and why each other one stays (-v), and deletes nothing.
  const RunResult dry = Tool({"-n", "-v", "--prune-old", "30"});
  EXPECT_EQ(0, dry.exitCode) << dry.output;
  EXPECT_NE(std::string::npos, dry.output.find("=> 试运行：将清理 30 天以前的、已完整合并的旧文件（.old）\n"))
      << dry.output;
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.path);
    if (copy.kept.empty()) {
      EXPECT_EQ(1, CountOccurrences(dry.output, "  - 将清理：" + copy.path + "\n")) << dry.output;
    } else {
      EXPECT_NE(std::string::npos, dry.output.find("  - 保留：" + copy.path + "（" + copy.kept + "）\n")) << dry.output;
    }
    EXPECT_TRUE(Exists(copy.path) && before[copy.path] == ReadFile(copy.path));
  }
  EXPECT_EQ(1, CountOccurrences(dry.output, "  - 将清理："));
  EXPECT_NE(std::string::npos, dry.output.find("- 将清理 1 个旧文件，释放 ")) << dry.output;
  EXPECT_TRUE(Exists(fresh));

  const RunResult run = Tool({"-q", "--prune-old", "30"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.path);
    if (copy.kept.empty()) {
      EXPECT_FALSE(Exists(copy.path));
      EXPECT_EQ(1, CountOccurrences(run.output, "  - 已清理：" + copy.path + "\n")) << run.output;
    } else {
      EXPECT_TRUE(Exists(copy.path) && before[copy.path] == ReadFile(copy.path));
    }
  }
  EXPECT_EQ(1, CountOccurrences(run.output, "  - 已清理："));
  const std::string freed =
      TobrenValueExtension::ToSizeDescription(static_cast<double>(before[copies[0].path].size()), 2);
  EXPECT_NE(std::string::npos, run.output.find("，清理 1 个旧文件（.old），释放 " + freed + "，")) << run.output;
  EXPECT_FALSE(Exists(fresh));
  EXPECT_TRUE(Exists(fresh + ".old"));
}

TEST_F(PruneOld, WithoutTheOptionNoOldCopyIsTouchedAndWithNothingToMergeItStillPrunes) {
  // Made out of time order, so that the folder's listing is unlikely to give the names' order.
  const std::string late = Segment("20240718082000");
  const std::string source = Segment("20240718080000");
  const std::string middle = Segment("20240718081000");
  ASSERT_EQ(0, Tool({}).exitCode);
  const std::string copy = source + ".old";
  for (const std::string& each : {late, source, middle}) WrittenAgo(each + ".old", kForty);
  const std::string bytes = ReadFile(copy);
  const RunResult plain = Tool({});
  EXPECT_TRUE(Exists(copy) && bytes == ReadFile(copy)) << plain.output;
  EXPECT_EQ(std::string::npos, plain.output.find("清理")) << plain.output;

  // A folder with nothing new says so (and the run fails for it, as it did before), and the
  // old copies are pruned all the same.
  const RunResult pruned = Tool({"--prune-old", "0"});
  EXPECT_EQ(1, pruned.exitCode) << pruned.output;
  EXPECT_NE(std::string::npos, pruned.output.find("警告：指定的文件夹中没有找到任何 MP4 文件")) << pruned.output;
  EXPECT_FALSE(Exists(copy)) << pruned.output;
  // A camera's copies are named in time order.
  const size_t first = pruned.output.find("  - 已清理：" + copy + "\n");
  const size_t second = pruned.output.find("  - 已清理：" + middle + ".old\n");
  const size_t third = pruned.output.find("  - 已清理：" + late + ".old\n");
  EXPECT_TRUE(first != std::string::npos && first < second && second < third && third != std::string::npos)
      << pruned.output;
  EXPECT_NE(std::string::npos, pruned.output.find("=> 本次合并：成功 0 天，失败 0 天，")) << pruned.output;
  EXPECT_NE(std::string::npos, pruned.output.find("，清理 3 个旧文件（.old），释放 ")) << pruned.output;
}

}  // namespace
}  // namespace sequelle::testing
