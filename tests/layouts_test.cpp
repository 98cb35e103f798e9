// The ways cameras and recorders lay out their recordings, merged with real segments: each day
// file holds exactly its own camera's (or channel's) recordings, or the day is refused and every
// source stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Layouts : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  // A short real segment at `path` (below rec/ unless absolute); returns its path.
  std::string At(const std::string& path, double seconds = kShortSegmentSeconds) const {
    const std::string full = path.starts_with('/') ? path : Rec(path);
    std::filesystem::create_directories(FsPath(full).parent_path());
    WriteSegment(full, seconds);
    return full;
  }
  static int Packets(int segments) { return segments * ShortSegmentPackets(); }
  static bool Has(const RunResult& run, const std::string& text) { return run.output.find(text) != std::string::npos; }
};

TEST_F(Layouts, CamerasNamedDirectlyNestedOrFiledByHourEachGetTheirOwnFile) {
  // Two sites with a camera of one name each, named directly, with day folders below; a tree
  // of sites and cameras with day and hour folders; a recorder that files by day and hour with
  // a folder per camera below them. Each camera's segments have a length of their own: copies
  // alike byte for byte would be one recording.
  const std::vector<std::string> site1 = {At("site1/cam1/2024-07-18/" + DateName("20240718080000"), 2.0),
                                          At("site1/cam1/2024-07-18/" + DateName("20240718081000"), 2.0)};
  const std::string site2 = At("site2/cam1/2024-07-18/" + DateName("20240718080000"), 2.2);
  const std::string gate = At("tree/north/gate/2024-07-18/08/" + DateName("20240718080000"), 2.4);
  const std::string yard = At("tree/north/yard/20240718/" + DateName("20240718080000"), 2.6);
  const std::vector<std::string> hours = {At("nvr/2024-07-18/08/cam1/05.30.mp4", 2.8),
                                          At("nvr/2024-07-18/08/cam2/05.30.mp4", 2.0),
                                          At("nvr/2024-07-18/08/cam2/15.30.mp4", 2.0)};
  const std::vector<std::string> named = {Rec("site1/cam1"), Rec("site2/cam1"), Rec("tree"), Rec("nvr")};

  // Without the camera in the template, each day of overlapping cameras is refused.
  std::vector<std::string> args = {"-d", "-o", Out()};
  args.insert(args.end(), named.begin(), named.end());
  const RunResult refused = RunTool(args);
  EXPECT_EQ(1, refused.exitCode) << refused.output;
  EXPECT_TRUE(Has(refused, "错误：2024-07-18 的录像来自多个摄像头，")) << refused.output;
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv")));
  for (const std::string& source : {site1[0], site1[1], site2, gate, yard, hours[0], hours[1], hours[2]}) {
    EXPECT_TRUE(Exists(source)) << source;
  }

  args = {"-d", "-f", "{camera}/yyyy-MM/dd", "-o", Out()};
  args.insert(args.end(), named.begin(), named.end());
  const RunResult run = RunTool(args);
  ASSERT_EQ(0, run.exitCode) << run.output;
  const struct {
    std::string file;
    int packets;
  } files[] = {{"site1/cam1/2024-07/18.mkv", 2 * ShortSegmentPackets(2.0)},
               {"site2/cam1/2024-07/18.mkv", ShortSegmentPackets(2.2)},
               {"tree/north/gate/2024-07/18.mkv", ShortSegmentPackets(2.4)},
               {"tree/north/yard/2024-07/18.mkv", ShortSegmentPackets(2.6)},
               {"nvr/cam1/2024-07/18.mkv", ShortSegmentPackets(2.8)},
               {"nvr/cam2/2024-07/18.mkv", 2 * ShortSegmentPackets(2.0)}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.file);
    EXPECT_EQ(file.packets, ProbeVideoPackets(Out(file.file))) << run.output;
  }
  // The camera is kept in the record: what its day file holds is that camera's.
  const std::vector<RecordEntry> record = ProbeRecord(Out("nvr/cam2/2024-07/18.mkv"));
  ASSERT_EQ(2u, record.size());
  EXPECT_EQ("nvr%2Fcam2", record[0].camera);  // as the record writes a folder separator
  EXPECT_EQ("20240718080530", record[0].start);
  EXPECT_EQ("20240718081530", record[1].start);
}

TEST_F(Layouts, ASecondCameraArrivingInALaterRunIsRefusedAndKeepsItsSources) {
  At("cam1/" + DateName("20240718080000"), 2.0);
  ASSERT_EQ(0, RunTool({"-d", "-o", Out(), Rec("cam1")}).exitCode);
  const std::string day = ReadFile(Out("2024-07/18.mkv"));
  // The other camera, the next night, in the same seconds.
  const std::string late = At("cam2/" + DateName("20240718080000"), 2.2);
  const RunResult run = RunTool({"-d", "-o", Out(), Rec("cam2")});
  EXPECT_EQ(1, run.exitCode) << run.output;
  EXPECT_TRUE(Has(run, "错误：2024-07-18 的录像来自多个摄像头，" + late + " 与 " + Out("2024-07/18.mkv") + " 中的 " +
                           DateName("20240718080000") + " 的录制时间重叠"))
      << run.output;
  EXPECT_TRUE(Exists(late));
  EXPECT_EQ(day, ReadFile(Out("2024-07/18.mkv")));
}

TEST_F(Layouts, TwoChannelsOfOneRecorderInOneFolderAreSeparatedByTheChannel) {
  const std::vector<std::string> sources = {At("01_20240718080000_20240718081000.mp4", 2.0),
                                            At("02_20240718080000_20240718081000.mp4", 2.2),
                                            At("02_20240718081000_20240718082000.mp4", 2.2)};
  const RunResult refused = Tool({"-d"});
  EXPECT_EQ(1, refused.exitCode) << refused.output;
  EXPECT_TRUE(Has(refused, "错误：2024-07-18 的录像来自多个通道，")) << refused.output;
  EXPECT_TRUE(Has(refused, "请在 -f 的模板中加入 {channel}")) << refused.output;
  for (const std::string& source : sources) EXPECT_TRUE(Exists(source)) << source;

  const RunResult run = Tool({"-d", "-f", "yyyy-MM/dd-{channel}"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(ShortSegmentPackets(2.0), ProbeVideoPackets(Out("2024-07/18-01.mkv")));
  EXPECT_EQ(2 * ShortSegmentPackets(2.2), ProbeVideoPackets(Out("2024-07/18-02.mkv")));
  for (const std::string& source : sources) EXPECT_FALSE(Exists(source)) << source;
}

TEST_F(Layouts, ABackupCopyOfACameraFolderIsMergedOnce) {
  // In one day's file, a copy is found beside its twin; in a file per camera, the copy of the
  // camera met second is found merged into the first one's file.
  const struct {
    const char* row;
    std::vector<std::string> options;
    std::string notice;  // once for each copy
  } rows[] = {
      {"one file for the day, -d", {"-d"}, "是同一录像（文件名、大小和内容相同），只合并一次："},
      {"a file per camera, renaming", {"-f", "{camera}/yyyy-MM/dd"}, "，不再合并："},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    RemoveAll(Rec());
    RemoveAll(Out());
    const std::vector<std::string> originals = {At("cam1/" + DateName("20240718080000")),
                                                At("cam1/" + DateName("20240718081000"))};
    std::vector<std::string> copies;
    for (const std::string& original : originals) {
      copies.push_back(Rec("backup/cam1/" + FsPath(original).filename().string()));
      std::filesystem::create_directories(FsPath(copies.back()).parent_path());
      std::filesystem::copy_file(FsPath(original), FsPath(copies.back()));
    }
    const RunResult run = Tool(row.options);
    ASSERT_EQ(0, run.exitCode) << run.output;
    size_t notices = 0;
    for (size_t at = run.output.find(row.notice); at != std::string::npos; at = run.output.find(row.notice, at + 1)) {
      ++notices;
    }
    EXPECT_EQ(2u, notices) << run.output;
    // Exactly one day file, holding each recording once.
    int packets = 0;
    int dayFiles = 0;
    for (const std::string file : {"2024-07/18.mkv", "rec/cam1/2024-07/18.mkv", "rec/backup/cam1/2024-07/18.mkv"}) {
      if (!Exists(Out(file))) continue;
      ++dayFiles;
      packets += ProbeVideoPackets(Out(file));
    }
    EXPECT_EQ(1, dayFiles) << run.output;
    EXPECT_EQ(Packets(2), packets) << run.output;
    // Every copy is retired as its twin: deleted with -d, renamed otherwise.
    const bool deleting = row.options[0] == "-d";
    for (const std::vector<std::string>& files : {originals, copies}) {
      for (const std::string& file : files) {
        EXPECT_FALSE(Exists(file)) << file;
        EXPECT_EQ(!deleting, Exists(file + ".old")) << file;
      }
    }
  }
}

TEST_F(Layouts, AHardLinkInASecondCameraFolderGoesIntoTheFirstCamerasFileOnly) {
  const std::string original = At("cam1/" + DateName("20240718080000"), 2.0);
  const std::string own = At("cam2/" + DateName("20240718090000"), 2.2);
  const std::string link = Rec("cam2/" + DateName("20240718080000"));
  std::error_code error;
  std::filesystem::create_hard_link(FsPath(original), FsPath(link), error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  const std::vector<std::string> args = {"-d", "-f", "{camera}/yyyy-MM/dd", "-o", Out(), Rec("cam1"), Rec("cam2")};
  const RunResult first = RunTool(args);
  ASSERT_EQ(0, first.exitCode) << first.output;
  EXPECT_EQ(ShortSegmentPackets(2.0), ProbeVideoPackets(Out("cam1/2024-07/18.mkv"))) << first.output;
  EXPECT_EQ(ShortSegmentPackets(2.2), ProbeVideoPackets(Out("cam2/2024-07/18.mkv"))) << first.output;
  EXPECT_FALSE(Exists(original));
  EXPECT_FALSE(Exists(own));

  // The next night meets the link alone, its first name retired: cam1's file holds it.
  const std::string next = At("cam1/" + DateName("20240718082000"), 2.4);
  const RunResult second = RunTool(args);
  ASSERT_EQ(0, second.exitCode) << second.output;
  EXPECT_TRUE(Has(second, "- 已合并到 " + Out("cam1/2024-07/18.mkv") + "，不再合并：" + link + "\n")) << second.output;
  EXPECT_EQ(ShortSegmentPackets(2.0) + ShortSegmentPackets(2.4), ProbeVideoPackets(Out("cam1/2024-07/18.mkv")));
  EXPECT_EQ(ShortSegmentPackets(2.2), ProbeVideoPackets(Out("cam2/2024-07/18.mkv")));
  EXPECT_FALSE(Exists(link));
  EXPECT_FALSE(Exists(next));
}

TEST_F(Layouts, ALateArrivalIsAppendedWithANoticeAndItsChapterKeepsItsTime) {
  At(DateName("20240718081000"));
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  const std::string late = At(DateName("20240718080000"));
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_TRUE(Has(run, "提示：录像开始于合并文件已有录像结束之前（迟到的录像），追加在文件末尾，章节标明它的实际时间：" +
                           late + "\n"))
      << run.output;
  EXPECT_EQ(Packets(2), ProbeVideoPackets(Out("2024-07/18.mkv")));
  const std::vector<RecordEntry> record = ProbeRecord(Out("2024-07/18.mkv"));
  ASSERT_EQ(2u, record.size());
  EXPECT_EQ("20240718081000", record[0].start);
  EXPECT_EQ("20240718080000", record[1].start);
  const RunResult chapters = RunProgram({"ffprobe", "-v", "error", "-show_entries", "chapter_tags=title", "-of",
                                         "csv=p=0", Out("2024-07/18.mkv")});
  EXPECT_EQ((std::vector<std::string>{"2024-07-18 08:10:00", "2024-07-18 08:00:00"}), Lines(chapters.output));
}

TEST_F(Layouts, TheCamerasZoneDatesInstantNamesAndAnHourFolderThatDisagreesSaysWhichZone) {
  if (!CanSetTheToolsZone()) GTEST_SKIP() << "the tool's zone cannot be set here";
  const ScopedZone utc("UTC");
  // A camera eight hours east of this machine files 00:05 of the 18th, its time, in the
  // folder of that hour: 16:05 on the 17th here.
  const std::string source = At("2024071800/10M00S_1721232300.mp4");
  const RunResult dry = Tool({"-n"});
  ASSERT_EQ(0, dry.exitCode) << dry.output;
  EXPECT_TRUE(Has(dry, "警告：文件夹名 2024071800 表示的小时与文件名的录制时间 2024-07-17 16:05:00 不一致，")) << dry.output;
  EXPECT_TRUE(Has(dry, "--zone Etc/GMT-8）：" + source + "\n")) << dry.output;
  EXPECT_TRUE(Has(dry, Out("2024-07/17.mkv"))) << dry.output;

  // Windows keeps no zone database: the fixed offsets work on both.
  const RunResult run = Tool({"--zone", "Etc/GMT-8"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_FALSE(Has(run, "警告：")) << run.output;
  EXPECT_EQ(Packets(1), ProbeVideoPackets(Out("2024-07/18.mkv")));
  EXPECT_EQ("20240718000500", ProbeRecord(Out("2024-07/18.mkv")).at(0).start);

  for (const std::string zone : {"Mars/Olympus", "../../etc/passwd", "/etc/localtime", ""}) {
    SCOPED_TRACE(zone);
    const RunResult bad = Tool({"--zone", zone});
    EXPECT_EQ(2, bad.exitCode) << bad.output;
    EXPECT_TRUE(Has(bad, "错误： --zone 选项的值无法使用：")) << bad.output;
  }
}

TEST_F(Layouts, ATemplateWithoutTheDayIsNamedBeforeTheMergeThatPutsDaysIntoOneFile) {
  At(DateName("20240718080000"));
  At(DateName("20240719080000"));
  At(DateName("20240720080000"));
  const RunResult dry = Tool({"-n", "-f", "YYYY-MM-DD"});
  ASSERT_EQ(0, dry.exitCode) << dry.output;
  EXPECT_TRUE(Has(dry, "警告：多天的录像将合并到同一个文件（-f 的模板 \"YYYY-MM-DD\" 中没有 dd）：2024-07-18 与 "
                       "2024-07-19 都合并到 YYYY-07-DD.mkv\n"))
      << dry.output;
  const std::string file = Out("YYYY-07-DD.mkv");
  const std::vector<std::string> lines = Lines(dry.output);
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "- 将新建合并文件：" + file)) << dry.output;
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "- 将追加到已有的合并文件：" + file)) << dry.output;

  const RunResult run = Tool({"-f", "YYYY-MM-DD"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(Packets(3), ProbeVideoPackets(file));
}

TEST_F(Layouts, RecycleBinsAndSystemFoldersAreNotSearched) {
  const std::string kept = At("cam1/" + DateName("20240718080000"));
  const std::vector<std::string> thrown = {At("#recycle/cam1/" + DateName("20240718090000")),
                                           At("cam1/@eaDir/" + DateName("20240718100000")),
                                           At(".Trash-1000/files/" + DateName("20240718110000")),
                                           At("$RECYCLE.BIN/" + DateName("20240718120000"))};
  const RunResult run = Tool({"-d"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  for (const std::string folder : {"#recycle", "cam1/@eaDir", ".Trash-1000", "$RECYCLE.BIN"}) {
    EXPECT_TRUE(Has(run, "提示：不搜索回收站或系统文件夹：" + Rec(folder) + "\n")) << run.output;
  }
  EXPECT_EQ(Packets(1), ProbeVideoPackets(Out("2024-07/18.mkv")));
  EXPECT_FALSE(Exists(kept));
  for (const std::string& file : thrown) EXPECT_TRUE(Exists(file)) << file;
}

}  // namespace
}  // namespace sequelle::testing
