// What the Windows files of the file-system seams share: owned handles, errors in words, a
// file's metadata read through a handle, and the parts of a Windows path. Only platform's
// *_win32.cpp files include this.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <windows.h> makes DeleteFile and ReplaceFile macros for its own functions of those names;
// the seam's functions keep theirs. Windows' own are called by their W names.
#undef DeleteFile
#undef ReplaceFile

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "helpers/result.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace sequelle {

// Others may read, write, rename and delete what this tool has open, as on Linux: a camera
// still writing a segment, or the tool retiring a source it is reading.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// No single write or read is asked for more than this, as ReadFile and WriteFile count in DWORDs.
inline constexpr size_t kLargestTransfer = size_t{1} << 30;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (*this) ::CloseHandle(handle_);
  }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// An open FindFirstFileExW listing.
class Search {
 public:
  explicit Search(HANDLE search) : search_(search) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    if (*this) ::FindClose(search_);
  }
  explicit operator bool() const { return search_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return search_; }

 private:
  HANDLE search_;
};

// "what: the system's text (code)", or the text alone when `what` is empty.
Error WindowsError(const std::string& what, DWORD code);
Error LastWindowsError(const std::string& what);

// Opens a file or folder for its metadata alone. Such an open is refused by no share mode, so
// it also sees files that a player or ffmpeg holds; FILE_FLAG_BACKUP_SEMANTICS lets it open
// folders. Without FILE_FLAG_OPEN_REPARSE_POINT in `flags` a symbolic link or junction is
// followed, as stat() follows a link.
Handle OpenForMetadata(const std::string& path, DWORD flags);

struct Metadata {
  PathKind kind = PathKind::kMissing;
  FileVersion version;
  bool reparsePoint = false;  // a symbolic link or junction, when it was opened as itself
};
// What the handle opened by the name `path` is; nothing when Windows cannot tell. `path`'s
// folder says which volume serial number it has (read once per folder).
std::optional<Metadata> ReadMetadata(HANDLE handle, const std::string& path);
// The same for the name `path`, opened for its metadata alone.
std::optional<Metadata> MetadataOf(const std::string& path, DWORD flags = 0);

bool IsSeparator(char c);
// "C:" or "c:" at the start.
bool IsDrive(std::string_view path);
// The end of the part of `path` after `from` that runs to the next separator.
size_t EndOfComponent(std::string_view path, size_t from);
// The length of the root that `path` starts with, its separator included when there is one:
// "C:\" and "C:" (a drive's current folder), "\" (the current drive's root), "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\" and "\\.\device\"; 0 for a relative path.
size_t RootLength(std::string_view path);
// The position of the last separator after the root; npos when there is none.
size_t LastSeparatorAfter(std::string_view path, size_t root);
std::string WithBackslashes(std::string_view path);

// Writes all of `bytes` to an open file.
Result<void> WriteAll(HANDLE file, std::string_view bytes);
// Creates a new file with a unique name that starts with `namePrefix` in `folder`, and hands
// back the open handle in `created`.
Result<TemporaryFile> CreateUniqueFileOpen(const std::string& folder, std::string_view namePrefix,
                                           std::optional<Handle>& created);
// Opens a file for FlushFileBuffers, which needs write access; the share mode lets a writer
// that still has it open (ffmpeg) go on.
Handle OpenForFlush(const std::string& path);

}  // namespace sequelle
