/*
 * Checks FindWriters against real files in a temporary folder: one being written, one held open
 * for reading and one closed, then the first again once its writer is done.
 */
#include "platform/open_files.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace sequelle {
namespace {

TEST(FindWriters, NamesAFileAnotherProgramHoldsOpenForWritingAndNoOther) {
  testing::TempFolder folder;
  const std::string source = folder / "source.bin";
  testing::WriteFile(source, std::string(4096, 'x'));
  const std::string growing = folder / "growing.bin";
  const std::string read = folder / "read.bin";
  const std::string closed = folder / "closed.bin";
  testing::WriteFile(read, "read");
  testing::WriteFile(closed, "closed");
  // The Linux scan skips the calling process's own descriptors, so the write handle has to belong
  // to another process to be found.
  testing::GrowingFile writer(source, growing, {1000}, {});
  const testing::FileHeldOpen player(read);
  ASSERT_TRUE(player.ok());

  std::vector<OpenFileQuery> queries;
  // The closed file is asked about twice, since answers go by position and a duplicate needs its
  // own slot.
  for (const std::string& path : {growing, read, closed, closed}) queries.push_back({path, InspectPath(path).identity});
  const std::vector<std::optional<std::string>> writers = FindWriters(queries);
  ASSERT_EQ(4u, writers.size());
  ASSERT_TRUE(writers[0].has_value());
  // The wording differs by platform (a pid and name on Linux, a fixed phrase on Windows), so only
  // its presence is checked.
  EXPECT_FALSE(writers[0]->empty());
  EXPECT_FALSE(writers[1].has_value()) << *writers[1];
  EXPECT_FALSE(writers[2].has_value());
  EXPECT_FALSE(writers[3].has_value());

  writer.Finish();
  EXPECT_FALSE(FindWriters({{growing, InspectPath(growing).identity}})[0].has_value());
}

}  // namespace
}  // namespace sequelle
