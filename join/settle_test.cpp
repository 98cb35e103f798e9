/*
 * Checks WhyIncomplete against a table of probe results, and FileSystemClock against a real
 * temporary folder.
 */
#include "join/settle.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle {
namespace {

TEST(Settle, AFileIsIncompleteWhenItsIndexDataOrFragmentsSaySoOrItIsEmpty) {
  MediaInfo whole;
  MediaInfo cut;
  cut.cutShort = "文件在第 10 字节处结束";
  MediaInfo fragments;
  fragments.fragmented = true;
  // Each row triggers one reason, except "empty": its probe failed too, and the expected text
  // shows that size 0 is tested first. The error texts carry a path, which must not appear in the
  // reason.
  const struct {
    const char* row;
    Result<MediaInfo> probed;
    std::int64_t size;
    std::string why;
  } rows[] = {
      {"whole", whole, 35839, ""},
      {"no index yet", MakeError("/rec/a.mp4：Invalid data found when processing input"), 20000,
       "无法读取：Invalid data found when processing input"},
      {"data ends early", cut, 20000, "文件在第 10 字节处结束"},
      {"fragments", fragments, 20000, "分段写入的 MP4"},
      {"empty", MakeError("/rec/a.mp4：End of file"), 0, "空文件"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    EXPECT_EQ(row.why, WhyIncomplete(row.probed, row.size));
  }
}

TEST(Settle, TheFileSystemsClockIsReadFromAFileWrittenThereAndLeavesNothingBehind) {
  testing::TempFolder folder;
  const PathInfo info = InspectPath(folder.path());
  FileSystemClock clock;
  // Two seconds of slack, because a file system may stamp times more coarsely than the system
  // clock reads them.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  const std::int64_t now = clock.Now(info.identity.device, {folder.path()});
  // A local file system's clock is this machine's.
  EXPECT_GE(now, std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
  // The stamp file must be gone by the time Now returns.
  EXPECT_TRUE(testing::ListFolder(folder.path()).empty());
  // Read once; later answers go on from there.
  EXPECT_LE(now, clock.Now(info.identity.device, {}));
}

}  // namespace
}  // namespace sequelle
