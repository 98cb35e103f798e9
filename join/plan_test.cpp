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
  };
  for (const auto& row : rows) {
    worker.OutputNameFormat = row.format;
    worker.OutputType = row.type;
    EXPECT_EQ(row.expected, worker.GetTargetPathName(row.key));
  }
}

}  // namespace
}  // namespace sequelle
