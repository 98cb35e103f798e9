// The file-system seam as both systems give it: what a retire through one open may and may not
// change.
#include "platform/file_io.h"
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/support.h"

namespace sequelle {
namespace {

TEST(RetiringFiles, ReadTheFileAsItIsNowAndNeverChangeAnotherThatTookItsName) {
  testing::TempFolder folder;
  const std::string path = folder / "a.mp4";
  const std::string old = path + ".old";
  testing::WriteFile(path, "first");
  const std::optional<FileVersion> read = VersionOf(path);
  ASSERT_TRUE(read.has_value());

  // Rewritten in place after the open (by a writer that lets others rename and delete, as a
  // camera's may): the version the retire compares is the file's own now.
  {
    Result<RetiringFile> file = RetiringFile::Open(path);
    ASSERT_TRUE(file.ok()) << file.error().text;
    Result<FileWriter> writer = FileWriter::Create(path);
    ASSERT_TRUE(writer.ok()) << writer.error().text;
    ASSERT_TRUE(writer.value().Write("first, and more").ok());
    ASSERT_TRUE(writer.value().Close().ok());
    EXPECT_NE(read, file.value().Version());
    EXPECT_EQ(VersionOf(path), file.value().Version());
  }

  // Another file put in its place after the open: Windows refuses while the file is open, Linux
  // lets it; either way the newcomer keeps its name and its bytes.
  const std::optional<FileVersion> grown = VersionOf(path);
  const std::string other = folder / "other";
  testing::WriteFile(other, "a newcomer");
  bool replaced = false;
  {
    Result<RetiringFile> file = RetiringFile::Open(path);
    ASSERT_TRUE(file.ok()) << file.error().text;
    replaced = ReplaceFile(other, path).ok();
    if (file.value().Version() == grown) {
      ASSERT_TRUE(file.value().MoveNoReplace(old).ok() != replaced);
    }
  }
  if (replaced) {
    EXPECT_EQ("a newcomer", testing::ReadFile(path));
    EXPECT_FALSE(testing::Exists(old));
  } else {
    EXPECT_EQ("first, and more", testing::ReadFile(old));
    ASSERT_TRUE(MoveNoReplace(other, path).ok());
  }

  // The plain way: renamed once, never over a name that is taken, then deleted.
  testing::WriteFile(old, "taken");
  const std::string renamed = folder / "b.mp4.old";
  {
    Result<RetiringFile> again = RetiringFile::Open(path);
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_FALSE(again.value().MoveNoReplace(old).ok());
    ASSERT_TRUE(again.value().MoveNoReplace(renamed).ok());
  }
  EXPECT_EQ("taken", testing::ReadFile(old));
  EXPECT_EQ("a newcomer", testing::ReadFile(renamed));
  EXPECT_FALSE(testing::Exists(path));
  {
    Result<RetiringFile> last = RetiringFile::Open(renamed);
    ASSERT_TRUE(last.ok()) << last.error().text;
    ASSERT_TRUE(last.value().Delete().ok());
  }
  EXPECT_FALSE(testing::Exists(renamed));
}

// The free space of a small file system of its own, as the system counts it: what is there at
// first, and what a file written there takes away.
TEST(FreeSpace, IsWhatTheFileSystemOfTheFolderStillTakes) {
  testing::TempFolder folder;
  const std::string disk = folder / "disk";
  std::filesystem::create_directories(testing::FsPath(disk));
  if (const std::optional<std::string> refused = testing::MountSmallDisk(disk, "1m")) {
    GTEST_SKIP() << "cannot mount a small disk here: " << *refused;
  }
  struct Unmount {
    std::string disk;
    ~Unmount() { testing::UnmountDisk(disk); }
  } const unmount{disk};
  const Result<std::int64_t> empty = FreeSpace(disk);
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_GT(empty.value(), 900 * 1024);
  EXPECT_LE(empty.value(), 1024 * 1024);
  std::filesystem::create_directories(testing::FsPath(disk + kDirectorySeparator + "sub"));
  testing::WriteFile(disk + kDirectorySeparator + "sub" + kDirectorySeparator + "a", std::string(400 * 1024, 'x'));
  // A folder below reads its file system's figure; the file took its size, in whole blocks.
  const Result<std::int64_t> used = FreeSpace(disk + kDirectorySeparator + "sub");
  ASSERT_TRUE(used.ok()) << used.error().text;
  EXPECT_LE(used.value(), empty.value() - 400 * 1024);
  EXPECT_GT(used.value(), empty.value() - 420 * 1024);
  // The folder the disk is mounted on lies on another file system, with more room than 1 MB.
  const Result<std::int64_t> outside = FreeSpace(folder.path());
  ASSERT_TRUE(outside.ok()) << outside.error().text;
  EXPECT_NE(InspectPath(folder.path()).identity.device, InspectPath(disk).identity.device);
}

TEST(FreeSpace, OfAFolderThatIsNotThereIsAnErrorThatNamesIt) {
  testing::TempFolder folder;
  const std::string missing = folder / "missing";
  const Result<std::int64_t> free = FreeSpace(missing);
  ASSERT_FALSE(free.ok());
  EXPECT_NE(std::string::npos, free.error().text.find(missing)) << free.error().text;
}

}  // namespace
}  // namespace sequelle
