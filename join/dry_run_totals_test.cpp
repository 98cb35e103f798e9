#include "join/dry_run_totals.h"

#include <gtest/gtest.h>

#include <vector>

namespace sequelle {
namespace {

TEST(DryRunTotals, CountDaysByTheirPartsAndEachPartAsANewFileOrAnAppend) {
  using Into = DryRunTotals::Into;
  struct Part {
    std::size_t day;
    Into into;
    std::size_t recordings;
    std::int64_t bytes;
  };
  const struct {
    std::string_view what;
    std::vector<Part> parts;
    std::string_view expected;
  } rows[] = {
      {"nothing to merge", {}, "=> 试运行：共 0 天，新建 0 个合并文件，追加 0 个，合并 0 个视频，共 0 字节"},
      {"one new day file",
       {{0, Into::kNewFile, 3, 900}},
       "=> 试运行：共 1 天，新建 1 个合并文件，追加 0 个，合并 3 个视频，共 900 字节"},
      // A day whose segments change format has a part for each: one day, two files.
      {"a day of two formats",
       {{0, Into::kAppend, 2, 1024 * 1024}, {0, Into::kNewFile, 1, 1024 * 1024}},
       "=> 试运行：共 1 天，新建 1 个合并文件，追加 1 个，合并 3 个视频，共 2.00 MB"},
      // Day 1 had nothing left to merge (no part): only the days with parts count.
      {"days with and without parts",
       {{0, Into::kNewFile, 1, 10}, {2, Into::kAppend, 4, 20}, {3, Into::kNewFile, 5, 30}},
       "=> 试运行：共 3 天，新建 2 个合并文件，追加 1 个，合并 10 个视频，共 60 字节"},
      {"years of recordings",
       {{0, Into::kNewFile, 1000, 3'000'000'000'000}, {1, Into::kNewFile, 1000, 3'000'000'000'000}},
       "=> 试运行：共 2 天，新建 2 个合并文件，追加 0 个，合并 2000 个视频，共 5.46 TB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DryRunTotals totals;
    for (const Part& part : row.parts) totals.AddPart(part.day, part.into, part.recordings, part.bytes);
    EXPECT_EQ(row.expected, totals.Line());
  }
}

}  // namespace
}  // namespace sequelle
