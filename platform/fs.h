// The file-system calls that differ between operating systems. Paths are byte strings as the
// system gives them (UTF-8 in practice, but Linux allows any bytes but '/' and NUL in a name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "helpers/result.h"

namespace sequelle {

// The separator the system writes between a path's parts; Windows also reads '/' as one.
#ifdef _WIN32
inline constexpr char kDirectorySeparator = '\\';
#else
inline constexpr char kDirectorySeparator = '/';
#endif
// How a text file's lines end on this system (ffmpeg's concat list is one).
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif
// True for a character that separates a path's parts here: the system's separator, and '/'.
inline constexpr bool IsDirectorySeparator(char c) { return c == kDirectorySeparator || c == '/'; }
// The position of the last separator in `path`; npos when it has none.
inline constexpr std::size_t LastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsDirectorySeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

enum class PathKind {
  kMissing,
  kFile,  // a regular file
  kDirectory,
  kOther,  // a FIFO, a device or a socket: nothing to read a recording from
};
// The identity of a file on this machine: two paths to one file (links, a folder named twice)
// have one identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
struct PathInfo {
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  std::int64_t size = 0;  // of a file
};
// What a path names, following symbolic links.
PathInfo InspectPath(const std::string& path);
// What tells a file's contents of one moment from those of another, without reading them.
struct FileVersion {
  FileIdentity identity;
  std::int64_t size = 0;
  std::int64_t changedNanoseconds = 0;   // the time of its last change (contents, name or links)
  std::int64_t modifiedNanoseconds = 0;  // the time its contents were last written, since 1970
  auto operator<=>(const FileVersion&) const = default;
};
// The version of the file at `path` (links followed); nothing when there is none.
std::optional<FileVersion> VersionOf(const std::string& path);
bool FileExists(const std::string& path);  // a file (not a folder) is there
// True when the two paths are one name as the file system reads names: byte for byte on Linux,
// letter case ignored on Windows (a.mp4 and A.MP4 are one file on NTFS), where \\?\C:\x and
// C:\x are one path.
bool SamePath(std::string_view a, std::string_view b);
std::optional<std::int64_t> FileLength(const std::string& path);

// `folder` and `name` with one separator between them; `name` alone when it is absolute.
std::string JoinPath(std::string_view folder, std::string_view name);
bool IsAbsolutePath(std::string_view path);
// The folder part of a path ("" when there is none).
std::string ParentPath(std::string_view path);
// The last part of a path: its file name (the whole path when it has no folder part).
std::string FileNameOf(std::string_view path);
// The absolute form against the current folder, with "." and ".." components and doubled
// separators folded away as text (symbolic links are not resolved). Fails only for a relative
// path when the current folder cannot be had (it was deleted, for instance).
Result<std::string> GetFullPath(std::string_view path);
// The form of the absolute `path` under which another program (ffmpeg, untrunc, the media
// libraries) opens exactly that file: on Windows its \\?\ form when a name in it ends in a
// space or a dot, which Windows' usual reading of a path drops; `path` itself otherwise.
std::string ExactPathForm(const std::string& path);
// The current folder; an error when it was deleted or cannot be read.
Result<std::string> CurrentDirectory();
std::string TempDirectory();

struct ApplicationRunTimeContext {
  // The folder of the running executable; "" when it cannot be had.
  static std::string GetProcessMainModuleDirectory();
};

Result<void> CreateDirectories(const std::string& path);
// Moves `from` to `to`; fails when `to` exists, whatever it is.
Result<void> MoveNoReplace(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step, replacing it.
Result<void> ReplaceFile(const std::string& from, const std::string& to);
Result<void> DeleteFile(const std::string& path);
// True when `path` is taken, but under a name that is spelt in another letter case (X.mp4.old
// for X.MP4.old): the file system, or the layer in between, folds letter case in this folder.
bool NameTakenInAnotherCase(const std::string& path);
// Lets everybody read and run the file, and its owner write it (0755).
Result<void> MakeExecutable(const std::string& path);
// Flushes a file's data to the disk.
Result<void> SyncFile(const std::string& path);
// Flushes the data written to a file so far to the disk and waits for it, so that a later
// SyncFile of a large file that is still being written has little left to do. Errors are left
// to that SyncFile; nothing when the file is not there.
void FlushWrittenData(const std::string& path);
// Flushes a folder's entries (names made, renamed or removed in it) to the disk.
Result<void> SyncFolder(const std::string& folder);
// Creates a file at `path` (removing one that is there), then removes it again.
Result<void> ProbeCreateFile(const std::string& path);

// The bytes that may still be written on the file system that holds `folder` by a program
// without the rights of the system's administrator: what the system keeps for root and what a
// user's quota leaves out do not count (statvfs's f_bavail * f_frsize; the caller's bytes of
// GetDiskFreeSpaceExW). An error with the system's reason when it cannot be had.
Result<std::int64_t> FreeSpace(const std::string& folder);

std::string DescribeError(int error);

}  // namespace sequelle
