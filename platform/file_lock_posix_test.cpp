#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support.h"

namespace sequelle {
namespace {

TEST(FileLocks, OneHolderAtATimeAcrossProcessesAndReleasedWithTheOwner) {
  testing::TempFolder folder;
  const std::string path = folder / ".18.mkv.lock";
  {
    Result<FileLock> lock = FileLock::Open(path);
    ASSERT_TRUE(lock.ok()) << lock.error().text;
    ASSERT_TRUE(lock.value().TryAcquire().value());
    // Another process cannot take it while it is held (flock -n exits with 1)...
    EXPECT_EQ(1, testing::RunProgram({"flock", "-n", path, "true"}).exitCode);
    // ...nor another open file description in this process.
    Result<FileLock> second = FileLock::Open(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second.value().TryAcquire().value());
  }
  EXPECT_FALSE(testing::Exists(path)) << "the holder removes the lock file";
  EXPECT_EQ(0, testing::RunProgram({"flock", "-n", path, "true"}).exitCode);
  EXPECT_FALSE(FileLock::Open(folder / "no/such/folder/.lock").ok());
}

}  // namespace
}  // namespace sequelle
