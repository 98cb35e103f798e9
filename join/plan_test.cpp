#include <gtest/gtest.h>

#include "join/join_worker.h"

namespace sequelle {
namespace {

TEST(TargetName, FillsThePlaceholdersLeftToRight) {
  CapturingConsole console;
  JoinWorker worker(console);
  const std::int32_t day = (2024 << 9) | (7 << 5) | 18;
  const std::int32_t month = (2024 << 9) | (7 << 5);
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

}  // namespace
}  // namespace sequelle
