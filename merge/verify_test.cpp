// What the catalog keeps of a file, and when it reads the file again.
#include "merge/verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "tests/support.h"

namespace sequelle {
namespace {

using testing::MakeSegments;
using testing::TempFolder;

double Seconds(Ticks span) { return std::chrono::duration<double>(span).count(); }

class Catalog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the media";
  }
  // The file at `path` replaced by a segment of `seconds`, made beside it.
  void Replace(const std::string& path, double seconds) {
    const std::string made = MakeSegments(folder_.path(), "h264-aac", {"replacement.mp4"}, seconds)[0];
    ASSERT_EQ(0, std::rename(made.c_str(), path.c_str()));
  }
  double ProbedSeconds(const std::string& path) {
    const Result<MediaInfo>& probed = catalog_.Probe(path);
    EXPECT_TRUE(probed.ok()) << path;
    return probed ? Seconds(probed.value().duration) : -1;
  }

  TempFolder folder_;
  MediaCatalog catalog_;
};

TEST_F(Catalog, AFileReadAheadIsReadAgainWhenItChangedBeforeItsDayIsMerged) {
  const std::string segment = MakeSegments(folder_.path(), "h264-aac", {"a.mp4"}, 2)[0];
  catalog_.ProbeAll({segment});
  EXPECT_NEAR(2, ProbedSeconds(segment), 0.1);
  const std::string digest = catalog_.Digest(segment).value();

  Replace(segment, 4);  // another run, or the camera, put a different recording there
  catalog_.ProbeAll({segment});
  EXPECT_NEAR(4, ProbedSeconds(segment), 0.1);
  EXPECT_NE(digest, catalog_.Digest(segment).value());

  std::remove(segment.c_str());  // retired by another run
  catalog_.ProbeAll({segment});
  EXPECT_FALSE(catalog_.Probe(segment).ok());
  EXPECT_FALSE(catalog_.Digest(segment).ok());
}

TEST_F(Catalog, ReadingAheadStopsWhenToldAndLeavesTheRestUnread) {
  const std::vector<std::string> segments = MakeSegments(folder_.path(), "h264-aac", {"a.mp4", "b.mp4"}, 2);
  int asked = 0;
  catalog_.ProbeAll(segments, [&] {
    ++asked;
    return false;
  });
  EXPECT_GE(asked, 1);
  // Nothing was kept: what is asked for now is read as the file is now.
  Replace(segments[0], 4);
  EXPECT_NEAR(4, ProbedSeconds(segments[0]), 0.1);
}

}  // namespace
}  // namespace sequelle
