/*
 * Checks where the progress bar stands for a total of 80 bytes, and the exact progress and closing
 * texts.
 */
#include "repair/download_progress.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

TEST(DownloadBar, RoundsHalvesToEvenAndKeepsTheBarFortyOneWide) {
  // With a total of 80 the position is received / 2: 0.5 gives 0, 1.5 and 2.5 both give 2, and
  // 39.5 gives 40.
  const struct {
    std::int64_t received;
    int position;
  } rows[] = {{0, 0}, {1, 0}, {3, 2}, {5, 2}, {40, 20}, {79, 40}, {80, 40}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.position, BarPosition(row.received, 80)) << row.received;
    const std::string text = DownloadProgressText(row.received, 80, Ticks::zero());
    const size_t open = text.find(" [");
    const size_t close = text.find("] 耗时");
    ASSERT_NE(std::string::npos, close);
    // The 2 is the length of " [", and 41 is the 40 steps plus the ">".
    EXPECT_EQ(41u, close - open - 2) << text;
  }
  // An elapsed time of zero must give speed 0, not a division by zero.
  EXPECT_EQ("[50.00 %] 40 字节/80 字节 [====================>--------------------] 耗时  平均速度 0 字节/S",
            DownloadProgressText(40, 80, Ticks::zero()));
  EXPECT_EQ("下载完成，耗时 2s 平均速度 1.00 KB/S",
            DownloadDoneText(2048, std::chrono::duration_cast<Ticks>(std::chrono::seconds(2))));
}

}  // namespace
}  // namespace sequelle
