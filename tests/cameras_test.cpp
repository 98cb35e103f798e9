// Two cameras recording to one share, one folder each: their recordings of one day overlap in
// time and must never be interleaved in one file. Real segments, checked with ffprobe.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Cameras : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  // A segment of `camera` (a folder below rec/; "" for rec/ itself) starting at `start`. The
  // cameras differ in picture size, so a file shows whose frames it holds.
  std::string Segment(const std::string& camera, const std::string& start) {
    const std::string folder = camera.empty() ? Rec() : Rec(camera);
    return MakeSegments(folder, camera == "cam2" ? "h264-aac-320" : "h264-aac", {DateName(start)})[0];
  }
  static std::string Size(const std::string& camera) { return camera == "cam2" ? "320,240" : "160,120"; }
};

TEST_F(Cameras, OverlappingRecordingsOfTwoCamerasAreNeverMergedIntoOneFile) {
  // The 18th: both cameras record from 08:00; the 19th: one after the other.
  const std::vector<std::string> day18 = {Segment("cam1", "20240718080000"), Segment("cam1", "20240718081000"),
                                          Segment("cam2", "20240718080000"), Segment("cam2", "20240718081000")};
  const std::vector<std::string> day19 = {Segment("cam1", "20240719080000"), Segment("cam2", "20240719090000")};
  const std::string overlap = "错误：2024-07-18 的录像来自多个摄像头，";
  const std::string hint = "请在 -f 的模板中加入 {camera}";

  const RunResult dry = Tool({"-n", "-d"});
  EXPECT_NE(std::string::npos, dry.output.find(overlap)) << dry.output;
  for (const std::string& source : day18) EXPECT_TRUE(Exists(source));

  const RunResult run = Tool({"-d"});
  EXPECT_EQ(1, run.exitCode) << run.output;
  const size_t at = run.output.find(overlap);
  ASSERT_NE(std::string::npos, at) << run.output;
  const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
  EXPECT_NE(std::string::npos, line.find(day18[0])) << line;
  EXPECT_NE(std::string::npos, line.find(day18[2])) << line;
  EXPECT_NE(std::string::npos, line.find(hint)) << line;
  EXPECT_NE(std::string::npos, run.output.find("成功 1 天，失败 1 天")) << run.output;
  for (const std::string& source : day18) EXPECT_TRUE(Exists(source)) << source;
  EXPECT_FALSE(Exists(Out("2024-07/18.mkv")));
  // The 19th is two recordings in a row, as a day of one camera: merged as before (one file
  // per picture size).
  for (const std::string& source : day19) EXPECT_FALSE(Exists(source)) << source;
  EXPECT_TRUE(Exists(Out("2024-07/19.mkv")));

  // With the camera in the template each camera has its own day file, holding its own frames.
  // A camera is the named folder and the folders below it: rec/cam1, rec/cam2.
  const RunResult split = Tool({"-d", "-f", "{camera}/yyyy-MM/dd"});
  ASSERT_EQ(0, split.exitCode) << split.output;
  const int perSegment = ProbeVideoPackets(MakeSegments(scratch_ / "model", "h264-aac", {"m.mp4"})[0]);
  for (const std::string camera : {"cam1", "cam2"}) {
    SCOPED_TRACE(camera);
    const std::string file = Out("rec/" + camera + "/2024-07/18.mkv");
    EXPECT_EQ(2 * perSegment, ProbeVideoPackets(file));
    EXPECT_NE(std::string::npos, ProbeStreams(file).find(Size(camera))) << ProbeStreams(file);
  }
  for (const std::string& source : day18) EXPECT_FALSE(Exists(source)) << source;
}

TEST_F(Cameras, OneCamerasOwnOverlapsAreMergedInTimeOrder) {
  // A camera whose clock was set back records 08:00 twice, in folders of its days; a file
  // directly in the named folder is the named folder's camera.
  Segment("cam1", "20240718080000");
  Segment("cam1", "20240718080001");
  // Another name of the same start: not a copy of the first, whose name and content it would share.
  MakeSegments(Rec("cam1/2024-07-18"), "h264-aac", {"01_20240718080000_20240718080500.mp4"});
  const RunResult run = Tool({"-f", "{camera}-yyyy-MM-dd"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  EXPECT_EQ(3 * ProbeVideoPackets(MakeSegments(scratch_ / "model", "h264-aac", {"m.mp4"})[0]),
            ProbeVideoPackets(Out("rec/cam1-2024-07-18.mkv")));

  Segment("", "20240718090000");
  const RunResult direct = Tool({"-f", "{camera}-yyyy-MM-dd"});
  ASSERT_EQ(0, direct.exitCode) << direct.output;
  EXPECT_TRUE(Exists(Out("rec-2024-07-18.mkv"))) << direct.output;
}

}  // namespace
}  // namespace sequelle::testing
