/*
 * Checks how JoinWorker turns a packed date key and a name format into an output path. Both tests
 * run a table through one worker and set OutputNameFormat before each call of GetTargetPathName,
 * so no row relies on the format of the row before.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "join/join_worker.h"

namespace sequelle {
namespace {

TEST(TargetName, FillsThePlaceholdersLeftToRight) {
  CapturingConsole console;
  JoinWorker worker(console);
  // The day takes the low five bits, the month the four above and the year the rest: 1036288 + 224
  // + 18 = 1036530. A month's key leaves the day bits zero, which dd prints as 00.
  const std::int32_t day = (2024 << 9) | (7 << 5) | 18;
  const std::int32_t month = (2024 << 9) | (7 << 5);
  // Placeholders repeat within a run of letters: yyyyyyyy gives the year twice, while MMM gives 07
  // and a leftover M.
  const struct {
    std::string format;
    std::string type;
    std::int32_t key;
    std::string expected;
  } rows[] = {
      {"yyyy-MM/dd", "mkv", day, "2024-07/18.mkv"},
      {"yyyy-MM", "mp4", month, "2024-07.mp4"},
      {"yyyy-MM-dd", "mkv", month, "2024-07-00.mkv"},
      {"YYYY-DD yyyyyyyy MMM ddd", "mkv", day, "YYYY-DD 20242024 07M 18d.mkv"},
      {"/abs/yyyy", "mkv", (5 << 9) | (1 << 5) | 2, "/abs/0005.mkv"},
      {"all", "mkv", day, "all.mkv"},
      {"yyyy-MM/dd", "mkv", (2023 << 9) | (12 << 5) | 31, "2023-12/31.mkv"},
      {"yyyy-MM", "mkv", (1999 << 9) | (12 << 5), "1999-12.mkv"},
      {"yyyy-MM/dd", "mp4", (9999 << 9) | (11 << 5) | 30, "9999-11/30.mp4"},
      {"yyyyMMdd", "mkv", (2000 << 9) | (2 << 5) | 29, "20000229.mkv"},
  };
  for (const auto& row : rows) {
    worker.OutputNameFormat = row.format;
    worker.OutputType = row.type;
    EXPECT_EQ(row.expected, worker.GetTargetPathName(row.key));
  }
}

// With no channel, {camera}/{channel}/yyyy-MM loses a whole folder level and gives cam1/2024-07,
// not cam1//2024-07.
TEST(TargetName, FillsTheCameraAndTheChannelAndDropsAnEmptyChannelWithItsMark) {
  CapturingConsole console;
  JoinWorker worker(console);
  const std::int32_t day = (2024 << 9) | (7 << 5) | 18;
  const std::string sep(1, kDirectorySeparator);
  const struct {
    std::string format;
    std::string camera;
    std::string channel;
    std::string expected;
  } rows[] = {
      {"{camera}/yyyy-MM/dd", "site1" + sep + "cam1", "", "site1" + sep + "cam1/2024-07/18.mkv"},
      {"yyyy-MM/dd-{channel}", "cam1", "02", "2024-07/18-02.mkv"},
      {"yyyy-MM/dd-{channel}", "cam1", "", "2024-07/18.mkv"},
      {"yyyy-MM/dd_{channel}", "cam1", "", "2024-07/18.mkv"},
      {"{camera}/{channel}/yyyy-MM/dd", "cam1", "", "cam1/2024-07/18.mkv"},
      {"{camera}/{channel}/yyyy-MM/dd", "cam1", "7", "cam1/7/2024-07/18.mkv"},
      // The camera's name is not read for placeholders.
      {"{camera}-dd", "yyyy", "", "yyyy-18.mkv"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    std::string expected = row.expected;
    // The camera rows are built with the platform's separator, so the slashes of the expected path
    // and of the format must follow it.
    if (sep == "\\") std::replace(expected.begin(), expected.end(), '/', '\\');
    std::string format = row.format;
    if (sep == "\\") std::replace(format.begin(), format.end(), '/', '\\');
    worker.OutputNameFormat = format;
    EXPECT_EQ(expected, worker.GetTargetPathName(day, row.camera, row.channel));
  }
}

}  // namespace
}  // namespace sequelle
