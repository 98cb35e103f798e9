/*
 * Runs the Windows file layer against the real file system and checks what is left on disk as well
 * as what each call returns. Tests that create files make a ScratchFolder first and fill it
 * through helpers that call Windows directly, so a fault in the tested calls does not hide in the
 * setup; paths still go through JoinPath and ExtendedPath. ListMp4 turns the callbacks of a
 * recursive listing into plain lists that can be compared. Where the system cannot make a
 * junction, a symbolic link, a sparse file or a closed folder, the test skips. The two #undef
 * lines have to stand between <windows.h> and platform/fs.h, or the declarations there would be
 * renamed by the macros.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sddl.h>
#include <winioctl.h>
// The seam's DeleteFile and ReplaceFile, not <windows.h>'s macros of those names.
#undef DeleteFile
#undef ReplaceFile

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/fs.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

// Gives the second opener in the writer test nothing to object to, so a refusal there comes from
// the share mode of the handle already open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Removes a folder and all below it; links are removed, never followed.
void RemoveTree(const std::wstring& folder) {
  // The destructor of ScratchFolder hands in the form ExtendedPath gives, and child paths are
  // built on it, so deep folders and names that end in a blank can be removed too.
  WIN32_FIND_DATAW entry{};
  // Results are not checked: this is a best effort. A folder that cannot be listed skips the loop,
  // and its removal is still tried at the end.
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // "." would recurse without end and ".." would climb out and delete the neighbours. In a
      // do-while, continue still runs the condition, so the search moves on to the next entry.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      // A file loses its attributes first because DeleteFileW refuses a read-only one. A link to a
      // folder has both flags and must be caught before the recursion: RemoveDirectoryW takes away
      // the link alone, while going into it would empty the folder it leads to.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::RemoveDirectoryW(path.c_str());
      } else {
        // RemoveDirectoryW takes only an empty folder, so the children go first. Each level closes
        // its search before removing its own folder, since an open search handle would hold the
        // folder.
        RemoveTree(path);
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

// A fresh folder in the temporary folder (on Wine, C:, inside ~/.wine/drive_c); removed at the
// end unless the test failed, then its path is printed.
class ScratchFolder {
 public:
  // Creating the folder is itself the test for a free name, so two runs at the same time cannot
  // end up sharing one. Only a taken name leads to another number; another error ends the loop
  // with no folder made, and the first helper that writes there then fails the test.
  ScratchFolder() {
    std::random_device random;
    do {
      path_ = JoinPath(TempDirectory(), "sequelle-test-" + std::to_string(random()));
    } while (!::CreateDirectoryW(ExtendedPath(path_).c_str(), nullptr) && ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  // HasFailure looks at the whole current test: where a test makes one folder per row, a failure
  // in an early row also keeps the folders of later rows.
  ~ScratchFolder() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept " << path_ << "\n";
    } else {
      RemoveTree(ExtendedPath(path_));
    }
  }
  // Two owners of one path would both remove it, the first while the second is still in use.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // The name may hold separators, as in "dir\\inside". An absolute name would leave the scratch
  // folder, because JoinPath then returns the name alone.
  std::string operator/(std::string_view name) const { return JoinPath(path_, name); }

 private:
  // Kept in the plain form, so that it can be compared with what the tested calls return;
  // ExtendedPath is applied at each Windows call.
  std::string path_;
};

// Test files are made and read with Windows' calls, not with the seam under test.
void WriteFile(const std::string& path, std::string_view contents, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  // Makes the missing folders above the file, outermost first, because CreateDirectoryW makes one
  // level at a time.
  const std::string parent = ParentPath(path);
  // The search starts after the three characters of "C:\". For C:\t\rec\a.mp4 the parent is
  // C:\t\rec: the separator at index 4 gives C:\t, no further one is found, and the call after the
  // loop makes C:\t\rec. Folders that exist already make these calls fail, which is ignored; a
  // real failure shows when the file is opened.
  for (size_t i = parent.find('\\', 3); i != std::string::npos; i = parent.find('\\', i + 1)) {
    ::CreateDirectoryW(ExtendedPath(parent.substr(0, i)).c_str(), nullptr);
  }
  ::CreateDirectoryW(ExtendedPath(parent).c_str(), nullptr);
  // CREATE_ALWAYS empties a file that is already there instead of making another one, so its
  // identity stays the same; the version test relies on this.
  const HANDLE file =
      ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  // A failed ASSERT leaves only this helper, not the test that called it, and needs a function
  // that returns void.
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << path << ": " << DescribeWindowsError(::GetLastError());
  DWORD written = 0;
  // The leading :: reaches the Windows call; without it the name would mean this helper. Empty
  // contents are fine and give an empty file.
  EXPECT_TRUE(::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr));
  ::CloseHandle(file);
}

// Reads from the handle's current position and leaves it open for the caller. A successful read of
// 0 bytes is the end of the file; a failed read also ends the loop, with what was read so far.
std::string ReadFrom(HANDLE file) {
  std::string contents;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) contents.append(buffer, got);
  return contents;
}

// The contents of a file, or "<missing>".
std::string ReadFile(const std::string& path) {
  // Sharing write lets this open succeed while a FileWriter still has the file open. A refused
  // open, whatever its reason, also comes back as "<missing>", so it cannot pass for expected
  // contents.
  const HANDLE file = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string contents = ReadFrom(file);
  ::CloseHandle(file);
  return contents;
}

// True for folders as well as files, and for a link whose target is gone, since the attributes
// asked for are those of the name itself.
bool Exists(const std::string& path) {
  return ::GetFileAttributesW(ExtendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes one level only. The parent has to exist, and a folder that is already there fails the
// test.
void MakeFolder(const std::string& path) {
  ASSERT_TRUE(::CreateDirectoryW(ExtendedPath(path).c_str(), nullptr))
      << path << ": " << DescribeWindowsError(::GetLastError());
}

// Lists `root`, accepting names that end in ".mp4" in any letter case.
struct Listed {
  // files, identities and sizes grow together in onFile, so one index means the same file in all
  // three. The other lists have lengths of their own.
  std::vector<std::string> files;
  std::vector<FileIdentity> identities;
  std::vector<std::optional<std::int64_t>> sizes;  // as the listing gave them
  // Holds refused names too, as they are added before the ending is checked; they are bare names
  // without their folder.
  std::vector<std::string> names;  // as `accept` saw them
  std::vector<std::string> links;  // a folder's with a trailing separator
  // One text for each report, "folder: reason", so a test can check the folder without knowing the
  // system's wording.
  std::vector<std::string> errors;
};
// The callbacks write into a local by reference, so they may be used only until
// ListFilesRecursively returns.
Listed ListMp4(const std::string& root) {
  Listed listed;
  ListingCallbacks callbacks;
  callbacks.accept = [&](std::string_view name) {
    listed.names.emplace_back(name);
    // A name shorter than four characters is taken whole: size() - 4 would wrap round to a huge
    // offset and substr would throw. "b.Mp4" gives ".Mp4", which the next step lowers to ".mp4".
    std::string tail(name.substr(name.size() < 4 ? 0 : name.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".mp4";
  };
  callbacks.onFile = [&](std::string path, FileIdentity identity, std::optional<std::int64_t> size) {
    listed.files.push_back(std::move(path));
    listed.identities.push_back(identity);
    listed.sizes.push_back(size);
  };
  callbacks.onError = [&](const std::string& folder, const std::string& reason) {
    listed.errors.push_back(folder + ": " + reason);
  };
  callbacks.onLink = [&](const std::string& path, bool toFolder) {
    listed.links.push_back(path + (toFolder ? "\\" : ""));
  };
  ListFilesRecursively(root, callbacks);
  return listed;
}

// Takes a copy, so a braced list can be passed and the original keeps its order. Used where the
// order in which the file system gives names is not part of the promise.
std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

TEST(Paths, SplitAndJoinTakeBothSeparatorsAndWriteBackslashes) {
  // An absolute name discards the folder. A folder that already ends in a separator gets no second
  // one, and slashes are turned only after joining: "C:/rec/" + "a.mp4" is first "C:/rec/a.mp4".
  // For "D:\rec" + "\x" only the "D:" of the folder is kept.
  const struct {
    std::string_view folder, name, joined;
  } joins[] = {
      {"C:\\rec", "a.mp4", "C:\\rec\\a.mp4"},
      {"C:/rec/", "a.mp4", "C:\\rec\\a.mp4"},
      {"C:\\rec\\", "cam/a.mp4", "C:\\rec\\cam\\a.mp4"},
      {"C:\\", "x", "C:\\x"},
      {"rec", "D:\\abs\\x", "D:\\abs\\x"},
      {"rec", "D:/abs", "D:\\abs"},
      {"rec", "//server/share/x", "\\\\server\\share\\x"},
      {"D:\\rec", "\\x", "D:\\x"},  // the root of the folder's drive
      {"C:", "x", "C:x"},           // x in drive C's current folder
      {"", "a/b", "a\\b"},
  };
  for (const auto& row : joins) {
    SCOPED_TRACE(std::string(row.folder) + " + " + std::string(row.name));
    EXPECT_EQ(row.joined, JoinPath(row.folder, row.name));
  }

  const struct {
    std::string_view path;
    bool absolute;
  } kinds[] = {
      {"C:\\x", true},
      {"C:/x", true},
      {"c:\\", true},
      {"\\\\server\\share", true},
      {"//server/share", true},
      {"\\\\?\\C:\\x", true},
      {"\\x", false},
      {"C:x", false},
      {"C:", false},
      {"x\\y", false},
      {"", false},
  };
  for (const auto& row : kinds) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.absolute, IsAbsolutePath(row.path));
  }

  // The parent never gets shorter than the root: for "C:\a" the root is "C:\" and no separator
  // follows it, so the root is the parent. "C:\" is its own parent, which is what stops the
  // recursion of CreateDirectories.
  const struct {
    std::string_view path, parent, name;
  } splits[] = {
      {"C:\\rec\\a.mp4", "C:\\rec", "a.mp4"},
      {"C:/rec/cam/a.mp4", "C:\\rec\\cam", "a.mp4"},
      {"C:\\a", "C:\\", "a"},
      {"C:\\", "C:\\", ""},
      {"C:a.mp4", "C:", "a.mp4"},
      {"\\a", "\\", "a"},
      {"\\\\server\\share\\a.mp4", "\\\\server\\share\\", "a.mp4"},
      {"\\\\server\\share", "\\\\server\\share", ""},
      {"\\\\?\\C:\\a.mp4", "\\\\?\\C:\\", "a.mp4"},
      {"\\\\?\\UNC\\server\\share\\a.mp4", "\\\\?\\UNC\\server\\share\\", "a.mp4"},
      {"rec\\a.mp4", "rec", "a.mp4"},
      {"a.mp4", "", "a.mp4"},
  };
  for (const auto& row : splits) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.parent, ParentPath(row.path));
    EXPECT_EQ(row.name, FileNameOf(row.path));
  }
}

TEST(Paths, FullPathFoldsDotsAndKeepsTheDriveOrShareRoot) {
  // ".." at a root is swallowed. In "C:\a.\..\b...\." the ".." removes "a.", "b..." stays because
  // it is a name, and the last "." goes. A trailing separator is kept, as in "C:\a\b\".
  const struct {
    std::string_view path, full;
  } rows[] = {
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"C:/a/./b/", "C:\\a\\b\\"},
      {"C:\\a\\\\\\b", "C:\\a\\b"},
      {"C:\\..\\..", "C:\\"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
      {"//server/share/./x/../y", "\\\\server\\share\\y"},
      // Names that end in a blank or a dot are names (GetFullPathNameW would cut them).
      {"C:\\cam .\\day.\\x ", "C:\\cam .\\day.\\x "},
      {"C:\\a.\\..\\b...\\.", "C:\\b..."},
      {"\\\\?\\C:\\a.\\..", "\\\\?\\C:\\a.\\.."},  // taken literally
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.full, GetFullPath(row.path).value());
  }
  // These results depend on where the test runs, so they are built from the current folder instead
  // of standing in the table.
  const std::string cwd = CurrentDirectory().value();
  EXPECT_EQ(JoinPath(cwd, "out"), GetFullPath("out").value());
  EXPECT_EQ(JoinPath(cwd, "out\\"), GetFullPath("./out/").value());
  // "\x" takes just the drive: with C:\t as the current folder the first two characters give
  // "C:\x". This expects the tests to run from a folder on a lettered drive.
  EXPECT_EQ(cwd.substr(0, 2) + "\\x", GetFullPath("\\x").value());
  EXPECT_EQ(JoinPath(cwd, "cam ."), GetFullPath("cam .").value());
  // Another program gets the literal form only where a name needs it.
  EXPECT_EQ("\\\\?\\C:\\cam \\x.mp4", ExactPathForm("C:\\cam \\x.mp4"));
  // One component that ends in a dot, here "day." in the middle, is enough to change the whole
  // path. On a share the two leading backslashes give way to \\?\UNC\.
  EXPECT_EQ("\\\\?\\UNC\\nas\\rec\\day.\\x.mp4", ExactPathForm("\\\\nas\\rec\\day.\\x.mp4"));
  EXPECT_EQ("C:\\cam\\x.mp4", ExactPathForm("C:\\cam\\x.mp4"));
  // SamePath takes the prefix off before it compares without regard to letter case, so the form
  // given to another program still matches the form the user knows.
  EXPECT_TRUE(SamePath("\\\\?\\C:\\Cam \\x.mp4", "c:\\cam \\X.MP4"));
}

TEST(Paths, TheFoldersOfTheSystemAreAbsoluteAndThere) {
  ScratchFolder folder;
  const std::string named = folder / "摄像头 一号";
  MakeFolder(named);
  // The current folder belongs to the whole process, so it is noted here and put back before the
  // test goes on.
  const std::string before = CurrentDirectory().value();
  ASSERT_TRUE(::SetCurrentDirectoryW(Widen(named).c_str()));
  EXPECT_EQ(named, CurrentDirectory().value());  // UTF-8 both ways
  EXPECT_EQ(JoinPath(named, "out"), GetFullPath("out").value());
  // Has to happen before ScratchFolder cleans up: Windows keeps the current folder open and would
  // not let it be removed, and later tests with relative paths would start from the wrong place.
  ASSERT_TRUE(::SetCurrentDirectoryW(Widen(before).c_str()));

  for (const std::string& path : {TempDirectory(), ApplicationRunTimeContext::GetProcessMainModuleDirectory()}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(IsAbsolutePath(path));
    EXPECT_EQ(PathKind::kDirectory, InspectPath(path).kind);
    // Three characters are a drive's root such as "C:\", which cannot do without its backslash.
    EXPECT_TRUE(path.size() == 3 || path.back() != '\\') << "a folder ends in its name";
  }
}

TEST(FileOperations, MovesNeverOverwriteWhateverHasTheName) {
  ScratchFolder folder;
  WriteFile(folder / "a.mp4", "A");
  WriteFile(folder / "taken.mp4", "T");
  MakeFolder(folder / "dir");
  WriteFile(folder / "dir\\inside", "I");
  // A name differing in letter case only is the same name.
  for (const std::string& to : {folder / "taken.mp4", folder / "TAKEN.MP4", folder / "dir", folder / "DIR"}) {
    SCOPED_TRACE(to);
    // A refused move must leave the source where it was, which is checked in each round; the next
    // round needs it again.
    const Result<void> moved = MoveNoReplace(folder / "a.mp4", to);
    EXPECT_FALSE(moved.ok());
    EXPECT_NE("", moved.ok() ? "" : moved.error().text);
    EXPECT_EQ("A", ReadFile(folder / "a.mp4"));
  }
  EXPECT_EQ("T", ReadFile(folder / "taken.mp4"));
  EXPECT_EQ("I", ReadFile(folder / "dir\\inside"));

  // The identity belongs to the file and not to its name, so finding it again under the new name
  // rules out a copy followed by a delete.
  const FileIdentity identity = InspectPath(folder / "a.mp4").identity;
  ASSERT_TRUE(MoveNoReplace(folder / "a.mp4", folder / "a.mp4.old").ok());
  EXPECT_EQ("A", ReadFile(folder / "a.mp4.old"));
  EXPECT_FALSE(Exists(folder / "a.mp4"));
  EXPECT_EQ(identity, InspectPath(folder / "a.mp4.old").identity) << "renamed, not copied";
  EXPECT_FALSE(MoveNoReplace(folder / "a.mp4", folder / "b.mp4").ok()) << "nothing to move";
}

TEST(FileOperations, ReplacePutsTheDayFileInPlaceInOneStep) {
  ScratchFolder folder;
  WriteFile(folder / "18.mkv", "old day");
  WriteFile(folder / ".18.mkv.merging", "new day");
  // Taken before the replacement, because afterwards the temporary name is gone. The day file must
  // then carry this identity and not the one it had before.
  const FileIdentity merged = InspectPath(folder / ".18.mkv.merging").identity;
  ASSERT_TRUE(ReplaceFile(folder / ".18.mkv.merging", folder / "18.mkv").ok());
  EXPECT_EQ("new day", ReadFile(folder / "18.mkv"));
  EXPECT_FALSE(Exists(folder / ".18.mkv.merging"));
  EXPECT_EQ(merged, InspectPath(folder / "18.mkv").identity) << "renamed, not copied";

  // No old file: the new one takes the name all the same (a first install of a program).
  WriteFile(folder / "download", "program");
  ASSERT_TRUE(ReplaceFile(folder / "download", folder / "untrunc.exe").ok());
  EXPECT_EQ("program", ReadFile(folder / "untrunc.exe"));

  // MOVEFILE_REPLACE_EXISTING does not let a file take the place of a folder. Both sides are
  // checked afterwards, as a refusal must cost neither of them.
  MakeFolder(folder / "19.mkv");
  WriteFile(folder / "another", "x");
  EXPECT_FALSE(ReplaceFile(folder / "another", folder / "19.mkv").ok()) << "a folder is never replaced";
  EXPECT_EQ(PathKind::kDirectory, InspectPath(folder / "19.mkv").kind);
  EXPECT_EQ("x", ReadFile(folder / "another"));
}

TEST(FileOperations, ReplacingADayFileAPlayerHasOpenFailsAndLosesNothing) {
  // The share mode the player chose makes no difference to the result, not even when it shares
  // delete, so callers have to expect the failure with any player.
  const struct {
    DWORD share;
    const char* player;
  } rows[] = {
      {FILE_SHARE_READ, "share read"},
      {FILE_SHARE_READ | FILE_SHARE_DELETE, "share read and delete"},
      {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, "share all"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.player);
    // A new folder for each row, so that every share mode starts from an old day file and an
    // unmerged new one.
    ScratchFolder folder;
    const std::string day = folder / "18.mkv";
    const std::string merged = folder / ".18.mkv.merging";
    WriteFile(day, "old day");
    WriteFile(merged, "new day");
    const HANDLE player =
        ::CreateFileW(ExtendedPath(day).c_str(), GENERIC_READ, row.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, player);

    const Result<void> replaced = ReplaceFile(merged, day);
    EXPECT_FALSE(replaced.ok());
    if (!replaced.ok()) {
      EXPECT_NE("", replaced.error().text);
    }
    // The share modes in the table all include read, so the helper can open the day file while the
    // player has it.
    EXPECT_EQ("old day", ReadFile(day));
    EXPECT_EQ("new day", ReadFile(merged));
    // Reads through the handle opened before the attempt, which shows that the refused rename did
    // not disturb a program in the middle of reading.
    EXPECT_EQ("old day", ReadFrom(player)) << "the player plays on";
    ::CloseHandle(player);

    // The same call with the same names now works, so a caller can simply try again later; the
    // failed attempt left nothing to clear up.
    ASSERT_TRUE(ReplaceFile(merged, day).ok()) << "once the player lets go";
    EXPECT_EQ("new day", ReadFile(day));
    EXPECT_FALSE(Exists(merged));
  }
}

TEST(FileOperations, ASourceThatAnotherProgramHoldsIsKeptWhole) {
  // A program that opened a segment without sharing delete (an uploader, a player) keeps it
  // from being renamed or deleted: the retiring fails and the recording stays.
  ScratchFolder folder;
  const std::string source = folder / "01_20240718080000_20240718081000.mp4";
  WriteFile(source, "segment");
  // Renaming and deleting both need delete access, which this share mode withholds from others.
  // Reading is still shared, so the contents can be checked below.
  HANDLE holder =
      ::CreateFileW(ExtendedPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  EXPECT_FALSE(MoveNoReplace(source, source + ".old").ok());
  EXPECT_FALSE(DeleteFile(source).ok());
  // ProbeCreateFile starts by deleting what is at the path. That fails here with something other
  // than "not found", so it returns before it creates anything and the segment is untouched.
  EXPECT_FALSE(ProbeCreateFile(source).ok());
  EXPECT_EQ("segment", ReadFile(source));
  EXPECT_FALSE(Exists(source + ".old"));
  ::CloseHandle(holder);

  // One that shares delete does not: as on Linux, the name may go while the file is read.
  holder = ::CreateFileW(ExtendedPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  EXPECT_TRUE(MoveNoReplace(source, source + ".old").ok());
  // The handle follows the file and not the name, so reading goes on after the rename.
  EXPECT_EQ("segment", ReadFrom(holder));
  ::CloseHandle(holder);
  EXPECT_EQ("segment", ReadFile(source + ".old"));
}

TEST(Identity, NamesThatDifferInLetterCaseAreOneFile) {
  ScratchFolder folder;
  WriteFile(folder / "Rec\\Cam1\\A.mp4", "a");
  WriteFile(folder / "Rec\\Cam1\\b.mp4", "b");
  EXPECT_EQ(InspectPath(folder / "Rec").identity, InspectPath(folder / "rec").identity);
  EXPECT_EQ(InspectPath(folder / "Rec").identity, InspectPath(folder / "REC").identity);

  const Listed asMade = ListMp4(folder / "Rec");
  // Listed paths begin with the root as it was given and go on with the names as the folder spells
  // them: REC\Cam1\A.mp4, though the folder was made as Rec.
  const Listed shouted = ListMp4(folder / "REC");
  ASSERT_EQ(2u, asMade.files.size());
  EXPECT_EQ(Sorted({folder / "REC\\Cam1\\A.mp4", folder / "REC\\Cam1\\b.mp4"}), Sorted(shouted.files));
  // A folder named twice, and a file named directly and found again through its folder.
  EXPECT_EQ(std::set<FileIdentity>(asMade.identities.begin(), asMade.identities.end()),
            std::set<FileIdentity>(shouted.identities.begin(), shouted.identities.end()));
  // Stands for a file the user names directly, in yet another spelling. It must be found among the
  // listed identities, or the same recording would be taken twice.
  const FileIdentity named = InspectPath(folder / "rec\\CAM1\\a.MP4").identity;
  EXPECT_NE(asMade.identities.end(), std::find(asMade.identities.begin(), asMade.identities.end(), named));
  EXPECT_EQ(VersionOf(folder / "Rec\\Cam1\\A.mp4"), VersionOf(folder / "rec\\cam1\\a.mp4"));
  EXPECT_TRUE(FileExists(folder / "rec\\cam1\\a.MP4"));
  // Two files are two identities.
  EXPECT_NE(asMade.identities[0], asMade.identities[1]);
  // InspectPath gives an empty identity for a missing path, so two failed look-ups would also
  // compare equal. This shows that the identity compared above is a real one.
  EXPECT_NE(FileIdentity{}, named);
}

TEST(LongPaths, EveryCallWorksBeyondTwoHundredSixtyCharacters) {
  ScratchFolder folder;
  std::string deep = folder.path();
  // Each round adds a separator and 60 letters. From a start of 50 characters the length goes 111,
  // 172, 233, 294, 355, so five folders are enough, and each name stays well under the limit for a
  // single name.
  for (char part = 'a'; deep.size() <= 300; ++part) deep = JoinPath(deep, std::string(60, part));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(CreateDirectories(deep).ok());
  EXPECT_EQ(PathKind::kDirectory, InspectPath(deep).kind);
  EXPECT_EQ(deep, GetFullPath(deep).value());

  const std::string segment = JoinPath(deep, "01_20240718080000_20240718081000.mp4");
  {
    // The block ends the writer's life before the file is listed and renamed below.
    Result<FileWriter> writer = FileWriter::Create(segment);
    ASSERT_TRUE(writer.ok()) << writer.error().text;
    ASSERT_TRUE(writer.value().Write("recording").ok());
    ASSERT_TRUE(writer.value().Close().ok());
  }
  // "recording" has 9 bytes.
  EXPECT_EQ(9, VersionOf(segment).value().size);
  const Listed listed = ListMp4(folder.path());
  EXPECT_EQ(std::vector<std::string>{segment}, listed.files);
  EXPECT_EQ(std::vector<FileIdentity>{InspectPath(segment).identity}, listed.identities);
  EXPECT_TRUE(listed.errors.empty());

  const std::string old = segment + ".old";
  ASSERT_TRUE(MoveNoReplace(segment, old).ok());
  // Reader and temporary file are declared after the scratch folder, so they are destroyed before
  // it and their handles do not stand in the way of its removal.
  Result<FileReader> reader = FileReader::Open(old);
  ASSERT_TRUE(reader.ok()) << reader.error().text;
  char buffer[16] = {};
  // From offset 5 only 4 of the 9 bytes are left. A read that reaches the end gives the shorter
  // count and is no error.
  EXPECT_EQ(4u, reader.value().ReadAt(5, buffer, sizeof buffer).value());
  EXPECT_EQ("ding", std::string(buffer, 4));

  Result<TemporaryFile> merging = CreateUniqueFile(deep, ".18.mkv.");
  ASSERT_TRUE(merging.ok()) << merging.error().text;
  EXPECT_TRUE(SyncFile(merging.value().path()).ok());
  // The temporary file has now become 18.mkv, so its owner, which would otherwise remove its file
  // when it goes, is released afterwards.
  EXPECT_TRUE(ReplaceFile(merging.value().path(), JoinPath(deep, "18.mkv")).ok());
  merging.value().Release();
  EXPECT_TRUE(SyncFolder(deep).ok());
  EXPECT_TRUE(ProbeCreateFile(JoinPath(deep, "probe")).ok());
  EXPECT_FALSE(Exists(JoinPath(deep, "probe")));
  EXPECT_TRUE(DeleteFile(JoinPath(deep, "18.mkv")).ok());
  EXPECT_EQ(PathKind::kMissing, InspectPath(JoinPath(deep, "18.mkv")).kind);
}

TEST(Listing, ChineseAndSpacedNamesComeBackAsTheyWereMade) {
  ScratchFolder folder;
  // Each name also serves as the contents of its file, which lets the loop below tie a listed path
  // to the right file.
  const std::vector<std::string> names = {
      "前门 摄像头\\01_20240718080000_20240718081000.mp4",
      "前门 摄像头\\录像 2024-07-18 08 00.MP4",
      "Café\\🎥 camera two.mp4",  // a character outside the BMP: a surrogate pair in UTF-16
      "two  spaces.mp4",
  };
  for (const std::string& name : names) WriteFile(folder / name, name);
  const Listed listed = ListMp4(folder.path());
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(folder / name);
  EXPECT_EQ(Sorted(expected), Sorted(listed.files));
  // accept is handed the name alone, with its blanks and letter case as they were made.
  EXPECT_NE(listed.names.end(), std::find(listed.names.begin(), listed.names.end(), "录像 2024-07-18 08 00.MP4"));
  for (size_t i = 0; i < listed.files.size(); ++i) {
    const std::string& path = listed.files[i];
    SCOPED_TRACE(path);
    Result<FileReader> reader = FileReader::Open(path);
    ASSERT_TRUE(reader.ok()) << reader.error().text;
    // Told by the listing itself: the plan's sizes cost no open per file.
    EXPECT_EQ(reader.value().Size(), listed.sizes[i]);
    std::string contents(static_cast<size_t>(reader.value().Size()), '\0');
    // The count is checked before the contents are used: a short read would leave zero bytes at
    // the end of the string.
    ASSERT_EQ(contents.size(), reader.value().ReadAt(0, contents.data(), contents.size()).value());
    // Fails if a name was changed on its way through UTF-16 and back, or if a path led to another
    // file's contents.
    EXPECT_EQ(path, folder / contents);
  }
}

TEST(Listing, FindsHiddenAndSystemFilesAtAnyDepthAndPassesOverOthers) {
  ScratchFolder folder;
  WriteFile(folder / "rec\\a.mp4", "");
  WriteFile(folder / "rec\\hidden.MP4", "", FILE_ATTRIBUTE_HIDDEN);
  WriteFile(folder / "rec\\system.mp4", "", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  WriteFile(folder / "rec\\deep\\er\\b.Mp4", "");
  WriteFile(folder / "rec\\skip.mp4.old", "");
  WriteFile(folder / "rec\\skip.txt", "");
  // A folder may have a name that accept would take; it must not be reported as a file.
  MakeFolder(folder / "rec\\folder.mp4");
  const Listed listed = ListMp4(folder / "rec");
  EXPECT_EQ(Sorted({folder / "rec\\a.mp4", folder / "rec\\deep\\er\\b.Mp4", folder / "rec\\hidden.MP4",
                    folder / "rec\\system.mp4"}),
            Sorted(listed.files));
  EXPECT_TRUE(listed.errors.empty());
  EXPECT_TRUE(listed.links.empty());
  // Depth first: a folder's own files come before those of its subfolders.
  EXPECT_EQ(folder / "rec\\deep\\er\\b.Mp4", listed.files.back());
}

TEST(Listing, AFolderThatCannotBeListedIsToldAndTheRestListed) {
  ScratchFolder folder;
  WriteFile(folder / "rec\\a.mp4", "");
  // Nobody may list it, its owner included.
  PSECURITY_DESCRIPTOR denyAll = nullptr;
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;FA;;;WD)", SDDL_REVISION_1, &denyAll, nullptr));
  // The folder is created with its list already in place, so there is no moment at which it could
  // be read. The descriptor was allocated by Windows and is freed once the folder exists.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, denyAll, FALSE};
  ASSERT_TRUE(::CreateDirectoryW(ExtendedPath(folder / "rec\\closed").c_str(), &attributes));
  ::LocalFree(denyAll);
  WIN32_FIND_DATAW entry{};
  // Tries whether this system really enforces the list before anything is expected of ListMp4. If
  // the search opens, the case cannot be set up here and the test is skipped.
  const HANDLE search = ::FindFirstFileW(ExtendedPath(folder / "rec\\closed\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    ::FindClose(search);
    // Wine maps the list to Linux modes (d---------), which root passes.
    GTEST_SKIP() << "this system lists a folder whose list denies everyone";
  }
  const Listed listed = ListMp4(folder / "rec");
  EXPECT_EQ(std::vector<std::string>{folder / "rec\\a.mp4"}, listed.files);
  // A fatal check, because the next line reads the first element.
  ASSERT_EQ(1u, listed.errors.size());
  // find() giving 0 means the text begins with the folder and ": ". The reason after it is not
  // compared, as its wording depends on the system.
  EXPECT_EQ(0u, listed.errors[0].find(folder / "rec\\closed: ")) << listed.errors[0];
  // The owner may still give the folder back, so that it can be removed.
  ::SetFileSecurityW(ExtendedPath(folder / "rec\\closed").c_str(), DACL_SECURITY_INFORMATION, nullptr);
}

// Makes `link` a junction to `target`, as mklink /j does; false where the system cannot.
bool MakeJunction(const std::string& link, const std::string& target) {
  // A junction is an empty folder that carries reparse data, so the folder is made first. If a
  // later step fails, the plain folder stays behind.
  if (!::CreateDirectoryW(ExtendedPath(link).c_str(), nullptr)) return false;
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all, and FILE_FLAG_OPEN_REPARSE_POINT
  // opens the folder itself and not a place it leads to.
  const HANDLE handle = ::CreateFileW(ExtendedPath(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + Widen(target);
  const std::wstring print = Widen(target);
  // REPARSE_DATA_BUFFER's mount point form: tag, length, reserved, then the two names' places.
  std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  // Copies the two bytes with memcpy because the buffer is an array of char, which should not be
  // accessed as WORDs directly.
  auto put16 = [&](size_t at, size_t value) {
    const auto word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, sizeof word);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  // The length leaves out the first 8 bytes. For the target C:\t the names have 8 and 4
  // characters: the buffer is 16 + (8 + 4 + 2) * 2 = 44 bytes, the length 36, the first name lies
  // at 0 with 16 bytes and the second at 18 with 8.
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  // The names start at byte 16, and the offsets written above count from there. Both are copied
  // with their terminating zero, which their lengths leave out but the second offset has to step
  // over.
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  return made;
}

// Makes a symbolic link (Developer Mode lets a user without the privilege make one); false
// where the system cannot, or claims to and makes nothing (Wine 8).
bool MakeSymbolicLink(const std::string& link, const std::string& target, DWORD flags) {
  // The target is stored in the link as text and goes in without ExtendedPath. `flags` has to say
  // whether the target is a folder. The second condition looks at the link itself, so a dangling
  // one would count as made.
  return ::CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(),
                               flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         ::GetFileAttributesW(ExtendedPath(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Listing, LinksBelowTheRootAreToldAndNotFollowed) {
  ScratchFolder folder;
  WriteFile(folder / "rec\\a.mp4", "");
  WriteFile(folder / "elsewhere\\c.mp4", "");
  // Links are made in order, and the first that fails skips the test, since the expected lists
  // below need them all.
  if (!MakeJunction(folder / "rec\\junction", folder / "elsewhere")) {
    GTEST_SKIP() << "this system makes no junctions: " << DescribeWindowsError(::GetLastError());
  }
  // "loop" leads back to the folder that is being listed, so following links would never end.
  // "other.txt" leads to a video, but its own name is not one that accept takes.
  if (!MakeSymbolicLink(folder / "rec\\second name.mp4", folder / "rec\\a.mp4", 0) ||
      !MakeSymbolicLink(folder / "rec\\loop", folder / "rec", SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !MakeSymbolicLink(folder / "rec\\other.txt", folder / "elsewhere\\c.mp4", 0)) {
    GTEST_SKIP() << "this system makes no symbolic links (Developer Mode is off?)";
  }
  // A dangling link exists as a name, and is passed over.
  ::CreateSymbolicLinkW(Widen(folder / "rec\\dangling.mp4").c_str(), Widen(folder / "missing.mp4").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const Listed listed = ListMp4(folder / "rec");
  // c.mp4 can be reached through the junction and must not appear.
  EXPECT_EQ(std::vector<std::string>{folder / "rec\\a.mp4"}, listed.files);
  // Neither other.txt nor the dangling link is told: the first is refused by its name, the second
  // leads to nothing.
  EXPECT_EQ(Sorted({folder / "rec\\junction\\", folder / "rec\\loop\\", folder / "rec\\second name.mp4"}),
            Sorted(listed.links));
  EXPECT_TRUE(listed.errors.empty());
  // The root itself may be a link: named on the command line, it is followed.
  EXPECT_EQ(std::vector<std::string>{folder / "rec\\junction\\c.mp4"}, ListMp4(folder / "rec\\junction").files);
  EXPECT_EQ(PathKind::kDirectory, InspectPath(folder / "rec\\junction").kind);
  // InspectPath follows a link, so the second name has the identity of a.mp4 itself.
  EXPECT_EQ(InspectPath(folder / "rec\\a.mp4").identity, InspectPath(folder / "rec\\second name.mp4").identity);
}

TEST(Versions, TimesAreNanosecondsSince1970AndAChangeShows) {
  ScratchFolder folder;
  const std::string path = folder / "a.mp4";
  WriteFile(path, "12345");
  // 2024-07-18 08:00:00 UTC and 1234567 steps of 100 ns.
  constexpr std::int64_t kSeconds = 1'721'289'600;
  ULARGE_INTEGER steps{};
  // A FILETIME counts steps of 100 ns from 1601, which is 11,644,473,600 seconds before 1970. The
  // 1,234,567 extra steps are 123,456,700 ns, the fraction expected below, and would show a
  // conversion that rounds to seconds or milliseconds.
  steps.QuadPart = (kSeconds + 11'644'473'600ULL) * 10'000'000ULL + 1'234'567;
  const FILETIME written{steps.LowPart, steps.HighPart};
  // Setting times needs only the right to write attributes, so the contents are not opened for
  // writing.
  const HANDLE file = ::CreateFileW(ExtendedPath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // The two null arguments leave the creation and access times alone.
  ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
  ::CloseHandle(file);

  const std::optional<FileVersion> version = VersionOf(path);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(kSeconds * 1'000'000'000 + 123'456'700, version->modifiedNanoseconds);
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The change time is kept by the system and was not set by the call above, so it can only be
  // compared with the clock, within ten minutes either way.
  EXPECT_LT(std::abs(now - version->changedNanoseconds), std::int64_t{600} * 1'000'000'000) << "changed just now";
  EXPECT_EQ(5, version->size);
  EXPECT_EQ(5, FileLength(path).value());
  EXPECT_EQ(InspectPath(path).identity, version->identity);

  WriteFile(path, "123456");  // the same file, written again
  const std::optional<FileVersion> rewritten = VersionOf(path);
  ASSERT_TRUE(rewritten.has_value());
  // The size alone differs here, 6 against 5, so this holds even if both writes carry the same
  // time.
  EXPECT_NE(*version, *rewritten);
  EXPECT_EQ(version->identity, rewritten->identity);

  // Folders and missing paths give no version and no length, instead of zeros that might be taken
  // for an empty file.
  EXPECT_FALSE(VersionOf(folder.path()).has_value());
  EXPECT_FALSE(FileLength(folder.path()).has_value());
  EXPECT_FALSE(VersionOf(folder / "missing").has_value());
  EXPECT_EQ(PathKind::kMissing, InspectPath(folder / "missing").kind);
  EXPECT_EQ(PathKind::kMissing, InspectPath("").kind);
  EXPECT_FALSE(FileExists(folder.path()));
  // Devices are there, and are no files.
  EXPECT_EQ(PathKind::kOther, InspectPath("NUL").kind);
  EXPECT_EQ(PathKind::kOther, InspectPath("\\\\.\\NUL").kind);
  EXPECT_FALSE(VersionOf("NUL").has_value());
}

TEST(FileReaderAndWriter, ReadAtReachesOffsetsPastFourGibibytes) {
  ScratchFolder folder;
  const std::string path = folder / "large.mkv";
  // 5 << 30 is 5,368,709,120, above the 4,294,967,296 that 32 bits can hold, so an offset cut to
  // 32 bits would read the wrong place. The 64-bit type has to come before the shift, which would
  // overflow an int.
  constexpr std::int64_t kTail = std::int64_t{5} << 30;
  {
    // A sparse file: the 5 GiB before the tail take no room on the disk.
    const HANDLE file =
        ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD returned = 0;
    // Has to come before the write far out, or the system may set aside room for the whole 5 GiB.
    const BOOL sparse = ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER at{};
    at.QuadPart = kTail;
    DWORD written = 0;
    // The chain stops at the first step that fails, and the handle is closed in either case before
    // the test may skip.
    const BOOL placed =
        sparse && ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::WriteFile(file, "tail", 4, &written, nullptr);
    ::CloseHandle(file);
    if (!placed) GTEST_SKIP() << "no sparse files here: " << DescribeWindowsError(::GetLastError());
  }
  Result<FileReader> reader = FileReader::Open(path);
  ASSERT_TRUE(reader.ok()) << reader.error().text;
  EXPECT_EQ(kTail + 4, reader.value().Size());
  char buffer[16] = {'x', 'x', 'x', 'x'};
  // At kTail + 2 two bytes are left. At the end and beyond it a read succeeds with 0 bytes. The
  // last row reads the gap, which must come back as 16 real zeros although the buffer still holds
  // letters; its view has an explicit length because a zero would otherwise end the text.
  const struct {
    std::int64_t offset;
    std::string_view read;
  } rows[] = {
      {kTail, "tail"},
      {kTail + 2, "il"},
      {kTail + 4, ""},
      {kTail + 100, ""},
      {0, std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.offset);
    const Result<size_t> got = reader.value().ReadAt(row.offset, buffer, sizeof buffer);
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(row.read, std::string_view(buffer, got.value()));
  }
}

TEST(FileReaderAndWriter, AWriterReplacesTheFileAndErrorsNameTheReason) {
  ScratchFolder folder;
  const std::string path = folder / "untrunc.download";
  WriteFile(path, "a longer old file");
  // Create empties the file that is there and writes into it, so the identity must be the same
  // after Close.
  const FileIdentity before = InspectPath(path).identity;
  {
    Result<FileWriter> writer = FileWriter::Create(path);
    ASSERT_TRUE(writer.ok()) << writer.error().text;
    ASSERT_TRUE(writer.value().Write("new").ok());
    ASSERT_TRUE(writer.value().Write(std::string(100000, 'x')).ok());
    // The first bytes can already be read before Close, through a helper that shares writing.
    EXPECT_EQ("new", ReadFile(path).substr(0, 3)) << "others may read meanwhile";
    // This opener shares everything, so the refusal has to come from the share mode of the writer.
    const HANDLE second =
        ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, second) << "but not write";
    if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);
    ASSERT_TRUE(writer.value().Close().ok());
    EXPECT_TRUE(writer.value().Close().ok()) << "a second close does nothing";
  }
  EXPECT_EQ("new" + std::string(100000, 'x'), ReadFile(path));
  EXPECT_EQ(before, InspectPath(path).identity);

  // Create does not make missing folders; callers need CreateDirectories first.
  const Result<FileWriter> nowhere = FileWriter::Create(folder / "no\\such\\folder\\x");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_NE("", nowhere.error().text);
  const Result<FileReader> missing = FileReader::Open(folder / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE("", missing.error().text);
}

TEST(TemporaryFiles, UniqueNamesAreMadeInTheFolderAndGoWithTheirOwner) {
  ScratchFolder folder;
  std::set<std::string> names;
  {
    // Keeps the owners alive together, so each new name has to differ from those of the files
    // still there.
    std::vector<TemporaryFile> made;
    for (int i = 0; i < 200; ++i) {
      Result<TemporaryFile> file = CreateUniqueFile(folder.path(), ".18.mkv.");
      ASSERT_TRUE(file.ok()) << file.error().text;
      EXPECT_EQ(folder.path(), ParentPath(file.value().path()));
      EXPECT_EQ(0u, FileNameOf(file.value().path()).find(".18.mkv."));
      EXPECT_TRUE(FileExists(file.value().path()));
      // Names are compared in lower case, because two that differ only in case would be one file
      // here.
      std::string lower = FileNameOf(file.value().path());
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return static_cast<char>(std::tolower(c)); });
      names.insert(lower);
      made.push_back(std::move(file).value());
    }
    EXPECT_EQ(200u, names.size()) << "no two names, in any letter case";
  }
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW(ExtendedPath(folder / "*.*").c_str(), &entry);
  // Counts what is still in the folder now that the vector and its owners are gone, leaving out
  // "." and "..".
  int left = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      left += std::wstring_view(entry.cFileName) != L"." && std::wstring_view(entry.cFileName) != L"..";
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  EXPECT_EQ(0, left) << "each owner removed its file";

  std::string listPath;
  {
    Result<TemporaryFile> list = WriteTempFile("sequelle-concat-", "file 'C:\\rec\\前门\\a.mp4'\r\n");
    ASSERT_TRUE(list.ok()) << list.error().text;
    // The path is kept outside the block so that the name can be looked up after its owner is
    // gone.
    listPath = list.value().path();
    EXPECT_EQ(TempDirectory(), ParentPath(listPath));
    // The bytes come back unchanged, so the line ending was not translated and the Chinese name is
    // still UTF-8.
    EXPECT_EQ("file 'C:\\rec\\前门\\a.mp4'\r\n", ReadFile(listPath));
  }
  EXPECT_FALSE(Exists(listPath));
  EXPECT_FALSE(CreateUniqueFile(folder / "missing", "x").ok()) << "fails at once, without trying 100 names";
}

TEST(FileOperations, FlushesProbesAndFolders) {
  ScratchFolder folder;
  WriteFile(folder / "18.mkv", "day");
  MakeFolder(folder / "dir");
  // ffmpeg (MSVCRT) still writing the file, sharing read and write.
  const HANDLE writer = ::CreateFileW(ExtendedPath(folder / "18.mkv").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  // The flush opens the file a second time, for writing, which works only because the first writer
  // shares write.
  EXPECT_TRUE(SyncFile(folder / "18.mkv").ok());
  FlushWrittenData(folder / "18.mkv");
  ::CloseHandle(writer);
  // SyncFile reports a missing file, while FlushWrittenData has no result and leaves it
  // unmentioned: use the first where the data must be known to be on the disk.
  EXPECT_FALSE(SyncFile(folder / "missing").ok());
  FlushWrittenData(folder / "missing");  // nothing to flush, nothing to say
  EXPECT_TRUE(SyncFolder(folder.path()).ok()) << "a folder's handle flushes on NTFS and under Wine";
  // An empty folder name, as ParentPath gives for a bare file name, is taken as ".".
  EXPECT_TRUE(SyncFolder("").ok()) << "the current folder";
  EXPECT_FALSE(SyncFolder(folder / "missing").ok());
  EXPECT_TRUE(MakeExecutable(folder / "18.mkv").ok());

  // Deletes the old file, creates a new one and deletes that too. It is therefore only for paths
  // whose contents may be lost.
  EXPECT_TRUE(ProbeCreateFile(folder / "18.mkv").ok());
  EXPECT_FALSE(Exists(folder / "18.mkv")) << "an old file there is gone afterwards";
  EXPECT_FALSE(ProbeCreateFile(folder / "no\\such\\folder\\x").ok());
  // DeleteFileW refuses a folder with an error other than "not found", so the probe stops there
  // and the folder stays.
  EXPECT_FALSE(ProbeCreateFile(folder / "dir").ok());
  EXPECT_EQ(PathKind::kDirectory, InspectPath(folder / "dir").kind);

  // x, y and z are all missing: each call makes its parent first, so they are created from the
  // outside in. Both separators are taken.
  EXPECT_TRUE(CreateDirectories(folder / "x/y\\z").ok());
  EXPECT_EQ(PathKind::kDirectory, InspectPath(folder / "x\\y\\z").kind);
  EXPECT_TRUE(CreateDirectories(folder / "x\\y\\z\\").ok()) << "already there";
  EXPECT_TRUE(CreateDirectories(folder.path().substr(0, 3)).ok()) << "a drive's root";
  WriteFile(folder / "blocker", "");
  // The recursion reaches "blocker", finds a file where a folder is needed, and passes that error
  // back up without creating anything.
  EXPECT_FALSE(CreateDirectories(folder / "blocker\\sub").ok());
  EXPECT_FALSE(CreateDirectories(folder / "blocker").ok());
  EXPECT_TRUE(DeleteFile(folder / "blocker").ok());
  // Deleting a missing file is an error, so a caller that does not mind has to allow for it.
  EXPECT_FALSE(DeleteFile(folder / "blocker").ok());
}

}  // namespace
}  // namespace sequelle
