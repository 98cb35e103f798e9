// The file-system calls that differ between operating systems. Paths are byte strings as the
// system gives them (UTF-8 in practice, but Linux allows any bytes but '/' and NUL in a name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/result.h"

namespace sequelle {

inline constexpr char kDirectorySeparator = '/';

enum class PathKind { kMissing, kFile, kDirectory };
// What a path names, following symbolic links. Anything that is not a folder counts as a file.
PathKind GetPathKind(const std::string& path);
bool FileExists(const std::string& path);  // a file (not a folder) is there
std::optional<std::int64_t> FileLength(const std::string& path);

// `folder` and `name` with one separator between them; `name` alone when it is absolute.
std::string JoinPath(std::string_view folder, std::string_view name);
bool IsAbsolutePath(std::string_view path);
// The folder part of a path ("" when there is none).
std::string ParentPath(std::string_view path);
// The absolute form against the current folder, with "." and ".." components and doubled
// separators folded away as text (symbolic links are not resolved).
std::string GetFullPath(std::string_view path);
std::string CurrentDirectory();
// The folder of the running executable; "" when it cannot be had.
std::string ExecutableDirectory();
std::string TempDirectory();

struct ListingCallbacks {
  // Gets each file below the root whose name passes `accept`, as root joined with its path below.
  std::function<bool(std::string_view name)> accept;
  std::function<void(std::string path)> onFile;
  // Gets each folder that could not be listed and the reason; the walk goes on without it.
  std::function<void(const std::string& folder, const std::string& reason)> onError;
};
// Lists every file below `root` at any depth, hidden ones included, in the order of the folder
// listing. Folders reached through symbolic links are walked once; a link cycle ends there.
void ListFilesRecursively(const std::string& root, const ListingCallbacks& callbacks);

Result<void> CreateDirectories(const std::string& path);
// Moves `from` to `to`; fails when `to` exists, whatever it is.
Result<void> MoveNoReplace(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step, replacing it.
Result<void> ReplaceFile(const std::string& from, const std::string& to);
Result<void> DeleteFile(const std::string& path);
// Creates a new file with `contents` in the temporary folder; returns its path.
Result<std::string> WriteTempFile(std::string_view namePrefix, std::string_view contents);
// Flushes the file's data and the entry of its folder to the disk.
Result<void> SyncFileAndFolder(const std::string& path);
// Creates a file at `path` (removing one that is there), then removes it again.
Result<void> ProbeCreateFile(const std::string& path);

std::string DescribeError(int error);

}  // namespace sequelle
