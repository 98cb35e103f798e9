// The file-system seam as both systems give it: what a retire through one open may and may not
// change.
#include "platform/fs.h"

#include <gtest/gtest.h>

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
    if (file.value().Version() == grown) ASSERT_TRUE(file.value().MoveNoReplace(old).ok() != replaced);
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

}  // namespace
}  // namespace sequelle
