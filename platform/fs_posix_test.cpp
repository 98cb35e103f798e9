/*
 * Runs the path functions, the temporary-file owner, the recursive listing and the move and probe
 * operations against the real file system, and checks what is left on disk as well as what the
 * calls return. Tests that need files work in a TempFolder of their own, but the current folder
 * belongs to the whole process, so the test that changes it must put it back.
 */
#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support.h"

namespace sequelle {
namespace {

using testing::TempFolder;
using testing::WriteFile;

TEST(Paths, FullPathFoldsDotsAndJoinKeepsAbsoluteNames) {
  const std::string cwd = CurrentDirectory().value();
  EXPECT_EQ(cwd + "/out", GetFullPath("out").value());
  // The leading "." goes, the closing slash stays.
  EXPECT_EQ(cwd + "/out/", GetFullPath("./out/").value());
  EXPECT_EQ("/a/c", GetFullPath("/a/b/../c").value());
  // Each ".." finds no part left to remove, so the result is the root and not an empty path.
  EXPECT_EQ("/", GetFullPath("/../..").value());
  EXPECT_EQ("/a/b", GetFullPath("//a///b").value());
  EXPECT_EQ("rec/a.mp4", JoinPath("rec", "a.mp4"));
  EXPECT_EQ("rec/a.mp4", JoinPath("rec/", "a.mp4"));
  EXPECT_EQ("/abs/x", JoinPath("rec", "/abs/x"));
  EXPECT_EQ("/", ParentPath("/a"));
  EXPECT_EQ("", ParentPath("a"));
  EXPECT_EQ("a.mp4", FileNameOf("/rec/a.mp4"));
  EXPECT_EQ("a.mp4", FileNameOf("a.mp4"));
}

TEST(Paths, ADeletedCurrentFolderIsAnErrorNotTheRoot) {
  // Kept as an absolute path, because no relative one leads back once the current folder is gone.
  const std::string before = CurrentDirectory().value();
  {
    TempFolder folder;
    ASSERT_EQ(0, ::mkdir((folder / "gone").c_str(), 0755));
    ASSERT_EQ(0, ::chdir((folder / "gone").c_str()));
    // Linux lets a process remove the folder it stands in; from then on getcwd has no path to
    // give.
    ASSERT_EQ(0, ::rmdir((folder / "gone").c_str()));
    EXPECT_FALSE(CurrentDirectory().ok());
    EXPECT_FALSE(GetFullPath("out").ok());
    EXPECT_EQ("/abs/out", GetFullPath("/abs/./out").value());  // an absolute path needs no current folder
    // Later tests in this process would otherwise start in a folder that no longer exists.
    ASSERT_EQ(0, ::chdir(before.c_str()));
  }
}

TEST(TemporaryFiles, AreRemovedOnEveryWayOutUnlessReleased) {
  TempFolder folder;
  WriteFile(folder / "kept", "k");
  WriteFile(folder / "dropped", "d");
  WriteFile(folder / "moved", "m");
  {
    TemporaryFile kept(folder / "kept");
    TemporaryFile dropped(folder / "dropped");
    TemporaryFile moved(folder / "moved");
    // From here "kept" has no owner, so the end of the block leaves it on disk.
    kept.Release();
    TemporaryFile taker(std::move(moved));  // the new owner removes it, the old one owns nothing
  }
  EXPECT_TRUE(testing::Exists(folder / "kept"));
  EXPECT_FALSE(testing::Exists(folder / "dropped"));
  EXPECT_FALSE(testing::Exists(folder / "moved"));
  try {
    const Result<TemporaryFile> list = WriteTempFile("sequelle-test-", "file 'a'\n");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ("file 'a'\n", testing::ReadFile(list.value().path()));
    // The path is written to a file because `list` is out of scope by the time the check after the
    // catch needs it.
    WriteFile(folder / "path", list.value().path());
    // Leaves the block by an exception, so the file has to be removed while the stack unwinds.
    throw std::runtime_error("a failure on the way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(testing::Exists(testing::ReadFile(folder / "path")));
}

TEST(Listing, FindsHiddenFilesAtAnyDepthAndFollowsNoLinkBelowTheRoot) {
  TempFolder folder;
  WriteFile(folder / "rec/a.mp4", "");
  WriteFile(folder / "rec/.hidden.MP4", "");
  WriteFile(folder / "rec/deep/er/b.Mp4", "");
  WriteFile(folder / "rec/skip.mp4.old", "");
  WriteFile(folder / "rec/skip.txt", "");
  // From rec/deep, ".." is rec itself, so a walk that followed this link would come round to where
  // it began.
  ASSERT_EQ(0, ::symlink("..", (folder / "rec/deep/loop").c_str()));
  // Its name would be accepted, but it leads nowhere, so it must appear neither as a file, nor as
  // a link, nor as an error.
  ASSERT_EQ(0, ::symlink("missing.mp4", (folder / "rec/dangling.mp4").c_str()));
  ASSERT_EQ(0, ::symlink("a.mp4", (folder / "rec/second name.mp4").c_str()));
  // This link does lead to a file, but its own name is not accepted, so it is not reported.
  ASSERT_EQ(0, ::symlink("skip.txt", (folder / "rec/other.txt").c_str()));
  std::vector<std::string> found;
  std::vector<std::string> errors;
  std::vector<std::string> links;
  ListFilesRecursively(
      folder / "rec",
      {[](std::string_view name) { return name.ends_with(".mp4") || name.ends_with(".MP4") || name.ends_with(".Mp4"); },
       [&](std::string path, FileIdentity, std::optional<std::int64_t>) { found.push_back(std::move(path)); },
       [&](const std::string& dir, const std::string&) { errors.push_back(dir); },
       [&](const std::string& path, bool toFolder) { links.push_back(path + (toFolder ? "/" : "")); },
       {}});
  // A folder gives its entries in no fixed order, so both lists are sorted before they are
  // compared.
  std::sort(found.begin(), found.end());
  std::sort(links.begin(), links.end());
  EXPECT_EQ((std::vector<std::string>{folder / "rec/.hidden.MP4", folder / "rec/a.mp4", folder / "rec/deep/er/b.Mp4"}),
            found);
  // Links are not followed, to files or folders; those that could matter are told.
  EXPECT_EQ((std::vector<std::string>{folder / "rec/deep/loop/", folder / "rec/second name.mp4"}), links);
  EXPECT_TRUE(errors.empty());
}

TEST(FileOperations, MovesNeverOverwriteAndTheProbeLeavesNothing) {
  TempFolder folder;
  WriteFile(folder / "a", "A");
  WriteFile(folder / "b", "B");
  // Both files are looked at again later: "b" must still hold B, and "a" must still be there to be
  // moved to "c".
  EXPECT_FALSE(MoveNoReplace(folder / "a", folder / "b").ok());
  EXPECT_EQ("B", testing::ReadFile(folder / "b"));
  EXPECT_TRUE(MoveNoReplace(folder / "a", folder / "c").ok());
  EXPECT_EQ("A", testing::ReadFile(folder / "c"));

  EXPECT_TRUE(ProbeCreateFile(folder / "b").ok());  // an old file there is gone afterwards
  EXPECT_FALSE(testing::Exists(folder / "b"));
  // The unlink finds nothing, which the probe accepts; it is the creation that fails, as the
  // parent folder is absent.
  EXPECT_FALSE(ProbeCreateFile(folder / "no/such/folder/x").ok());
  ASSERT_EQ(0, ::mkdir((folder / "dir").c_str(), 0755));
  // unlink does not remove folders, so the probe fails at its first step and the folder stays.
  EXPECT_FALSE(ProbeCreateFile(folder / "dir").ok());
  ASSERT_EQ(0, ::symlink((folder / "c").c_str(), (folder / "link").c_str()));
  EXPECT_TRUE(ProbeCreateFile(folder / "link").ok());
  EXPECT_EQ("A", testing::ReadFile(folder / "c"));  // the file a link pointed to is untouched

  // None of the three folders exists yet, so the call works up to the TempFolder and then makes x,
  // y and z in turn.
  EXPECT_TRUE(CreateDirectories(folder / "x/y/z").ok());
  WriteFile(folder / "blocker", "");
  // The parent is a plain file, so the recursive call for "blocker" already returns EEXIST and no
  // mkdir is tried.
  EXPECT_FALSE(CreateDirectories(folder / "blocker/sub").ok());
}

}  // namespace
}  // namespace sequelle
