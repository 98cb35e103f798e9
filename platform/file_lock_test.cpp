#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace sequelle {
namespace {

TEST(FileLocks, AWaiterWhoseFileWasRemovedTakesTheLockOnANewOne) {
  testing::TempFolder folder;
  const std::string path = folder / ".lock";
  Result<FileLock> first = FileLock::Open(path);
  Result<FileLock> waiter = FileLock::Open(path);  // opened while the first one holds it
  ASSERT_TRUE(first.value().TryAcquire().value());
  EXPECT_FALSE(waiter.value().TryAcquire().value());
  first = FileLock::Open(folder / ".other");  // the first holder lets go and removes the file
  ASSERT_TRUE(waiter.value().TryAcquire().value());
  // The waiter holds a lock on the file that now has the name: a newcomer is kept out.
  Result<FileLock> newcomer = FileLock::Open(path);
  ASSERT_TRUE(newcomer.ok()) << newcomer.error().text;
  EXPECT_FALSE(newcomer.value().TryAcquire().value());
}

}  // namespace
}  // namespace sequelle
