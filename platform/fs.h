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
// letter case ignored on Windows (a.mp4 and A.MP4 are one file on NTFS), where a path's \\?\
// form is the path.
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

struct ListingCallbacks {
  // Gets each regular file below the root whose name passes `accept`, as root joined with its
  // path below, with its identity, and with its size where the folder's listing tells it (on
  // Windows; Linux's tells none, and a stat per file would cost more than the listing). FIFOs,
  // devices and sockets are passed over.
  std::function<bool(std::string_view name)> accept;
  std::function<void(std::string path, FileIdentity identity, std::optional<std::int64_t> size)> onFile;
  // Gets each folder that could not be listed and the reason; the walk goes on without it.
  std::function<void(const std::string& folder, const std::string& reason)> onError;
  // Gets each symbolic link below the root to a folder, or to a regular file whose name passes
  // `accept`; neither is walked nor listed. Optional.
  std::function<void(const std::string& path, bool toFolder)> onLink;
  // Gets each folder below the root (its path and its name) before it is walked; false keeps
  // the walk out of it. Optional: every folder is walked.
  std::function<bool(const std::string& path, std::string_view name)> acceptFolder;
};
// Lists every file below `root` at any depth, hidden ones included, in the order of the folder
// listing. Symbolic links below the root are not followed (`root` itself may be one); a folder
// reached twice (a bind mount) is walked once.
void ListFilesRecursively(const std::string& root, const ListingCallbacks& callbacks);

Result<void> CreateDirectories(const std::string& path);
// Moves `from` to `to`; fails when `to` exists, whatever it is.
Result<void> MoveNoReplace(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step, replacing it.
Result<void> ReplaceFile(const std::string& from, const std::string& to);
Result<void> DeleteFile(const std::string& path);
// Owns a file that must not outlive the step that made it (a concat list, an unfinished merge,
// a repaired copy, a partial download): deletes it on every way out unless it was released.
// Move-only; an empty owner owns nothing.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
      Remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Remove(); }

  const std::string& path() const { return path_; }
  // Deletes the file now, if it is there.
  void Remove();
  // Keeps the file: it was moved into place, or it is meant to stay.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// A file opened for reading, with reads at any offset (64 bits wide on every platform).
// Move-only; closes the file when destroyed. Errors carry the system's reason, not the path.
class FileReader {
 public:
  static Result<FileReader> Open(const std::string& path);
  FileReader(FileReader&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)), size_(other.size_), path_(std::move(other.path_)) {}
  FileReader& operator=(FileReader&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kClosed);
      size_ = other.size_;
      path_ = std::move(other.path_);
    }
    return *this;
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() { Close(); }

  // The length the file had when it was opened.
  std::int64_t Size() const { return size_; }
  // The version of the open file, as VersionOf gives it for a path; nothing when it is no
  // regular file (a folder) or the system cannot tell.
  std::optional<FileVersion> Version() const;
  // Reads up to `size` bytes from `offset`; fewer only at the end of the file.
  Result<size_t> ReadAt(std::int64_t offset, char* buffer, size_t size);

 private:
  static constexpr std::intptr_t kClosed = -1;
  void Close();
  FileReader(std::intptr_t handle, std::int64_t size, std::string path = {})
      : handle_(handle), size_(size), path_(std::move(path)) {}
  std::intptr_t handle_;  // the system's handle of the open file
  std::int64_t size_;
  std::string path_;  // the name it was opened by, where the system needs it for its version
};

// A file opened to be renamed or deleted, so that the version read and the change are of one
// file: on Windows both go through one handle (one open instead of two, and no other file can
// take the name in between); on Linux the version is read by name and the change made by name,
// as stat(2) and rename(2) go. A symbolic link is renamed or deleted itself, its version read
// through it. Move-only; errors carry the system's reason, not the path.
class RetiringFile {
 public:
  // Opens the file at `path`; an error when it is not there or cannot be opened to be changed
  // (on Windows: a program holds it open without letting others delete it).
  static Result<RetiringFile> Open(const std::string& path);
  RetiringFile(RetiringFile&& other) noexcept
      : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {}
  RetiringFile& operator=(RetiringFile&& other) noexcept {
    if (this != &other) {
      Close();
      path_ = std::move(other.path_);
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  RetiringFile(const RetiringFile&) = delete;
  RetiringFile& operator=(const RetiringFile&) = delete;
  ~RetiringFile() { Close(); }

  // The version of the file, as VersionOf gives it; nothing when it is no regular file.
  std::optional<FileVersion> Version() const;
  // Renames it to `to`; fails when `to` exists, whatever it is.
  Result<void> MoveNoReplace(const std::string& to);
  // Deletes it (on Windows it goes when the last program that has it open closes it).
  Result<void> Delete();

 private:
  static constexpr std::intptr_t kClosed = -1;
  RetiringFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void Close();
  std::string path_;
  std::intptr_t handle_;  // the system's handle of the open file; kClosed where it works by name
};
// True when `path` is taken, but under a name that is spelt in another letter case (X.mp4.old
// for X.MP4.old): the file system, or the layer in between, folds letter case in this folder.
bool NameTakenInAnotherCase(const std::string& path);

// A new file for writing, replacing one of that name, written in order. Move-only; closes the
// file when destroyed (Close() tells whether the last writes reached it). Errors carry the
// system's reason, not the path.
class FileWriter {
 public:
  static Result<FileWriter> Create(const std::string& path);
  FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  FileWriter& operator=(FileWriter&& other) noexcept {
    if (this != &other) {
      (void)Close();
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() { (void)Close(); }

  Result<void> Write(std::string_view bytes);
  Result<void> Close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit FileWriter(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Creates a new file with `contents` in the temporary folder.
Result<TemporaryFile> WriteTempFile(std::string_view namePrefix, std::string_view contents);
// Creates a new, empty file with a unique name that starts with `namePrefix` in `folder`.
Result<TemporaryFile> CreateUniqueFile(const std::string& folder, std::string_view namePrefix);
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
