#include "join/output_space.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle {
namespace {

TEST(SpaceNeeded, CountsTheNewPartTwiceForAnAppendAndOnePercentMoreRoundedUp) {
  const struct {
    std::int64_t newBytes;
    std::optional<std::int64_t> appended;
    std::int64_t needed;
  } rows[] = {
      {1'000'000, std::nullopt, 1'010'000},
      {1'000'000, 5'000'000, 7'070'000},  // the ".tmp", and the joined file beside the old one
      {1'000'000, 0, 2'020'000},          // an empty day file on disk is appended to all the same
      {1, std::nullopt, 2},
      {0, std::nullopt, 0},
      {101, std::nullopt, 103},
      {4'000'000'000'000, 8'000'000'000'000, 16'160'000'000'000},  // a month on a large disk
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.newBytes);
    EXPECT_EQ(row.needed, SpaceNeeded(row.newBytes, row.appended));
  }
}

TEST(FileSystemOf, AFolderNotMadeYetIsOnTheFileSystemOfTheNearestFolderAboveIt) {
  testing::TempFolder folder;
  const std::optional<std::uint64_t> here = FileSystemOf(folder.path());
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(InspectPath(folder.path()).identity.device, *here);
  EXPECT_EQ(here, FileSystemOf(folder / "2024-07/cam1"));
}

}  // namespace
}  // namespace sequelle
