#include "platform/files_win32.h"

#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "platform/text_win32.h"

namespace sequelle {

std::string DescribeError(int error) { return std::strerror(error); }

PathInfo InspectPath(const std::string& path) {
  const std::optional<Metadata> metadata = MetadataOf(path);
  if (!metadata) return {};
  return {metadata->kind, metadata->version.identity, metadata->version.size};
}

bool FileExists(const std::string& path) { return InspectPath(path).kind == PathKind::kFile; }

bool SamePath(std::string_view a, std::string_view b) {
  // \\?\C:\x is C:\x taken literally (ffmpeg names a file by the form it was given), and
  // \\?\UNC\server\x is \\server\x.
  const auto plain = [](std::string_view path) {
    if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
    if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
    return std::string(path);
  };
  // NTFS compares names with its upper-case table, which CompareStringOrdinal follows.
  const std::wstring wideA = Widen(plain(a));
  const std::wstring wideB = Widen(plain(b));
  return ::CompareStringOrdinal(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

std::optional<FileVersion> VersionOf(const std::string& path) {
  const std::optional<Metadata> metadata = MetadataOf(path);
  if (!metadata || metadata->kind != PathKind::kFile) return std::nullopt;
  return metadata->version;
}

std::optional<std::int64_t> FileLength(const std::string& path) {
  const std::optional<Metadata> metadata = MetadataOf(path);
  if (!metadata || metadata->kind == PathKind::kDirectory) return std::nullopt;
  return metadata->version.size;
}

bool IsAbsolutePath(std::string_view path) {
  // "\x" and "C:x" depend on the current drive or on the drive's current folder: relative.
  return (IsDrive(path) && path.size() > 2 && IsSeparator(path[2])) ||
         (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty() || IsAbsolutePath(name) || IsDrive(name)) return WithBackslashes(name);
  // "\x" is the root of the folder's drive.
  if (RootLength(name) > 0) {
    return WithBackslashes(IsDrive(folder) ? std::string(folder.substr(0, 2)) + std::string(name) : std::string(name));
  }
  std::string joined(folder);
  // "C:" + "x" is "C:x", the x in drive C's current folder, as ParentPath("C:x") is "C:".
  if (!IsSeparator(joined.back()) && !(joined.size() == 2 && IsDrive(joined))) joined += kDirectorySeparator;
  joined += name;
  return WithBackslashes(joined);
}

std::string ParentPath(std::string_view path) {
  const size_t root = RootLength(path);
  const size_t separator = LastSeparatorAfter(path, root);
  if (separator == std::string_view::npos) return WithBackslashes(path.substr(0, root));
  return WithBackslashes(path.substr(0, separator));
}

std::string FileNameOf(std::string_view path) {
  const size_t root = RootLength(path);
  const size_t separator = LastSeparatorAfter(path, root);
  return std::string(path.substr(separator == std::string_view::npos ? root : separator + 1));
}

Result<std::string> CurrentDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return LastWindowsError("");
    if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(length);  // the length asked for, its terminating zero included
  }
}

Result<std::string> GetFullPath(std::string_view path) {
  // Windows' reading of the root: both separators, "\x" and "C:x" against the current drive and
  // that drive's current folder, ".." never above a drive or a \\server\share root; the names
  // as written (FullPathKeepingNames). Windows keeps the current folder open, so it cannot be
  // deleted from under the tool as on Linux.
  const std::optional<std::wstring> full = FullPathKeepingNames(Widen(path));
  if (!full) return LastWindowsError(std::string(path));
  return Narrow(*full);
}

std::string ExactPathForm(const std::string& path) {
  // Another program reads a path the usual Windows way, which drops the spaces and dots a name
  // ends in; a \\?\ path it takes as it is. Every other path is handed on as it stands, in the
  // form the user knows.
  const size_t root = RootLength(path);
  for (size_t at = root; at < path.size();) {
    const size_t end = EndOfComponent(path, at);
    const std::string_view name = std::string_view(path).substr(at, end - at);
    if (!name.empty() && name != "." && name != ".." && (name.back() == ' ' || name.back() == '.')) {
      return Narrow(ExtendedPath(path));
    }
    at = end + 1;
  }
  return path;
}

std::string ApplicationRunTimeContext::GetProcessMainModuleDirectory() {
  // GetModuleFileNameW cuts a long name short and says so only by filling the whole buffer.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) return ParentPath(Narrow(std::wstring_view(buffer.data(), length)));
    if (buffer.size() > 32768) return "";  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

std::string TempDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return Narrow(L"C:\\Windows\\Temp");
    if (length < buffer.size()) {
      std::string folder = Narrow(std::wstring_view(buffer.data(), length));
      // GetTempPathW ends the folder in a separator; the tool's paths end in a name.
      if (folder.size() > RootLength(folder) && IsSeparator(folder.back())) folder.pop_back();
      return folder;
    }
    buffer.resize(length);
  }
}

Result<void> CreateDirectories(const std::string& path) {
  if (path.empty()) return {};
  const PathKind kind = InspectPath(path).kind;
  if (kind == PathKind::kDirectory) return {};
  if (kind != PathKind::kMissing) return WindowsError(path, ERROR_ALREADY_EXISTS);
  const std::string parent = ParentPath(path);
  if (!parent.empty() && parent != path) {
    if (Result<void> made = CreateDirectories(parent); !made) return made;
  }
  if (!::CreateDirectoryW(ExtendedPath(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return LastWindowsError(path);
  }
  if (InspectPath(path).kind != PathKind::kDirectory) return WindowsError(path, ERROR_DIRECTORY);
  return {};
}

Result<void> MoveNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any name that is taken (also one that
  // differs in letter case only), and without MOVEFILE_COPY_ALLOWED it never turns into a copy
  // to another volume that could be left half done.
  if (!::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return LastWindowsError("");
  }
  return {};
}

Result<void> ReplaceFile(const std::string& from, const std::string& to) {
  // One rename that replaces: NTFS changes the name in one logged step, so after a crash the
  // name holds the old file or the new one. Not ReplaceFileW: it carries the old file's
  // attributes, streams and security over to the new one in several steps (its
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT errors name the half-done states) and fails when there is
  // no old file. While another program has the old file open (a player), the rename fails with
  // ERROR_ACCESS_DENIED whatever share mode it opened it with, and neither file has changed.
  if (!::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastWindowsError("");
  }
  return {};
}

Result<void> DeleteFile(const std::string& path) {
  if (!::DeleteFileW(ExtendedPath(path).c_str())) return LastWindowsError("");
  return {};
}

Result<void> MakeExecutable(const std::string&) {
  // Windows runs a file by its .exe name; there is no mode to set.
  return {};
}

Result<void> SyncFile(const std::string& path) {
  const Handle file = OpenForFlush(path);
  if (!file || !::FlushFileBuffers(file.get())) return LastWindowsError(path);
  return {};
}

void FlushWrittenData(const std::string& path) {
  const Handle file = OpenForFlush(path);
  if (file) (void)::FlushFileBuffers(file.get());
}

Result<void> SyncFolder(const std::string& folder) {
  const std::string name = folder.empty() ? "." : folder;
  // NTFS writes a folder's entries out when a handle to the folder is flushed, as fsync() of a
  // Linux folder does; the flush needs write access, and only FILE_FLAG_BACKUP_SEMANTICS opens a
  // folder at all.
  const Handle dir(::CreateFileW(ExtendedPath(name).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (dir && ::FlushFileBuffers(dir.get())) return {};
  const DWORD error = ::GetLastError();
  // A folder that may be written into but not opened for writing (ERROR_ACCESS_DENIED), and
  // FAT, exFAT and network shares, which have no flush for a folder, are left to the system:
  // NTFS logs each rename and writes its log within seconds, and the move itself was made with
  // MOVEFILE_WRITE_THROUGH. Only a folder that is not there is an error.
  if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
      error == ERROR_NOT_SUPPORTED) {
    return {};
  }
  return WindowsError(name, error);
}

Result<void> ProbeCreateFile(const std::string& path) {
  // Removing first, as on Linux: a link left at the path is removed, never the file it names.
  const std::wstring wide = ExtendedPath(path);
  if (!::DeleteFileW(wide.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return LastWindowsError(path);
  Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return LastWindowsError(path);
  if (!::CloseHandle(file.Release()) || !::DeleteFileW(wide.c_str())) return LastWindowsError(path);
  return {};
}

Result<std::int64_t> FreeSpace(const std::string& folder) {
  const std::string name = folder.empty() ? "." : folder;
  // The \\?\ form holds folders of any length; the call wants a folder's name to end in a
  // separator (a share's root must).
  std::wstring wide = ExtendedPath(name);
  if (!wide.empty() && wide.back() != L'\\') wide += L'\\';
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return LastWindowsError(name);
  return static_cast<std::int64_t>(available.QuadPart);
}

bool NameTakenInAnotherCase(const std::string& path) {
  // A listing of the one name gives the entry as the folder spells it.
  WIN32_FIND_DATAW found{};
  const Search search(
      ::FindFirstFileExW(ExtendedPath(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search) return false;
  return Narrow(found.cFileName) != FileNameOf(path);
}

}  // namespace sequelle
