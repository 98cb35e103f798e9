#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>
// <windows.h> makes DeleteFile and ReplaceFile macros for its own functions of those names;
// the seam's functions keep theirs. Windows' own are called by their W names below.
#undef DeleteFile
#undef ReplaceFile

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

// Others may read, write, rename and delete what this tool has open, as on Linux: a camera
// still writing a segment, or the tool retiring a source it is reading.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// No single write or read is asked for more than this, as ReadFile and WriteFile count in DWORDs.
constexpr size_t kLargestTransfer = size_t{1} << 30;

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

Error WindowsError(const std::string& what, DWORD code) {
  return MakeError(what.empty() ? DescribeWindowsError(code) : what + ": " + DescribeWindowsError(code));
}

Error LastWindowsError(const std::string& what) { return WindowsError(what, ::GetLastError()); }

// Opens a file or folder for its metadata alone. Such an open is refused by no share mode, so
// it also sees files that a player or ffmpeg holds; FILE_FLAG_BACKUP_SEMANTICS lets it open
// folders. Without FILE_FLAG_OPEN_REPARSE_POINT in `flags` a symbolic link or junction is
// followed, as stat() follows a link.
Handle OpenForMetadata(const std::string& path, DWORD flags) {
  return Handle(::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

std::int64_t NanosecondsSince1970(LARGE_INTEGER fileTime) {
  // File times count 100 ns steps from 1601-01-01; 11644473600 s lie between then and 1970.
  constexpr std::int64_t kStepsFrom1601To1970 = 116'444'736'000'000'000;
  return (fileTime.QuadPart - kStepsFrom1601To1970) * 100;
}

struct Metadata {
  PathKind kind = PathKind::kMissing;
  FileVersion version;
  bool reparsePoint = false;  // a symbolic link or junction, when it was opened as itself
};

// The volume serial number of each folder's files, read once per folder: a folder's files lie
// on its volume, and the query is the dearest part of a file's metadata (under Wine 0.4 ms a
// file, which reads the volume's serial anew each time; the rest costs a hundredth of that).
class VolumeSerials {
 public:
  std::optional<DWORD> Find(const std::string& folder) {
    const std::lock_guard lock(mutex_);
    const auto found = serials_.find(folder);
    if (found == serials_.end()) return std::nullopt;
    return found->second;
  }
  void Remember(std::string folder, DWORD serial) {
    const std::lock_guard lock(mutex_);
    serials_.insert_or_assign(std::move(folder), serial);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, DWORD> serials_;
};

VolumeSerials& KnownVolumeSerials() {
  static VolumeSerials serials;
  return serials;
}

// `path` is the name the handle was opened by: its folder says which volume serial it has.
std::optional<Metadata> ReadMetadata(HANDLE handle, const std::string& path) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK status{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !NT_SUCCESS(::NtQueryInformationFile(handle, &status, &internal, sizeof internal, FileInternalInformation))) {
    // A device that has no file information to give (NUL) is there all the same, as no file.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return Metadata{PathKind::kOther, {}};
    return std::nullopt;
  }
  Metadata metadata;
  const bool folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder) {
    metadata.kind = PathKind::kDirectory;
  } else {
    // A named pipe or a device (CON, a serial port) opens too, but is no file on a disk.
    metadata.kind = ::GetFileType(handle) == FILE_TYPE_DISK ? PathKind::kFile : PathKind::kOther;
  }
  // The volume's serial number and the file's index name one file on NTFS and FAT (whose index
  // changes when a file moves to another folder) for as long as it exists, whatever name or
  // letter case it is reached by. ReFS has 128-bit file ids, of which this index is a part. A
  // folder may be another volume's mount point: its own serial is read each time.
  const std::string parent = folder ? std::string() : ParentPath(path);
  std::optional<DWORD> serial = parent.empty() ? std::nullopt : KnownVolumeSerials().Find(parent);
  if (!serial) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    serial = info.dwVolumeSerialNumber;
    if (!parent.empty()) KnownVolumeSerials().Remember(parent, *serial);
  }
  metadata.version.identity = {*serial, static_cast<std::uint64_t>(internal.IndexNumber.QuadPart)};
  metadata.version.size = standard.EndOfFile.QuadPart;
  metadata.version.changedNanoseconds = NanosecondsSince1970(basic.ChangeTime);
  metadata.version.modifiedNanoseconds = NanosecondsSince1970(basic.LastWriteTime);
  metadata.reparsePoint = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return metadata;
}

std::optional<Metadata> MetadataOf(const std::string& path, DWORD flags = 0) {
  if (path.empty()) return std::nullopt;
  const Handle file = OpenForMetadata(path, flags);
  if (!file) return std::nullopt;
  return ReadMetadata(file.get(), path);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The end of the part of `path` after `from` that runs to the next separator.
size_t EndOfComponent(std::string_view path, size_t from) {
  while (from < path.size() && !IsSeparator(path[from])) ++from;
  return from;
}

// The length of the root that `path` starts with, its separator included when there is one:
// "C:\" and "C:" (a drive's current folder), "\" (the current drive's root), "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\" and "\\.\device\"; 0 for a relative path.
size_t RootLength(std::string_view path) {
  if (IsDrive(path)) return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  if (path.empty() || !IsSeparator(path[0])) return 0;
  if (path.size() < 2 || !IsSeparator(path[1])) return 1;
  size_t end = 2;
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
    end = 4;  // a device path: the drive, volume or UNC share after it is its root
    const std::string_view rest = path.substr(4);
    if (IsDrive(rest)) {
      end += 2;
    } else if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
               (rest[2] == 'C' || rest[2] == 'c') && IsSeparator(rest[3])) {
      end = EndOfComponent(path, EndOfComponent(path, end + 4) + 1);
    } else {
      end = EndOfComponent(path, end);
    }
  } else {
    end = EndOfComponent(path, EndOfComponent(path, 2) + 1);  // \\server\share
  }
  end = std::min(end, path.size());
  return end < path.size() && IsSeparator(path[end]) ? end + 1 : end;
}

size_t LastSeparatorAfter(std::string_view path, size_t root) {
  for (size_t i = path.size(); i > root; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

std::string WithBackslashes(std::string_view path) {
  std::string converted(path);
  for (char& c : converted) {
    if (c == '/') c = '\\';
  }
  return converted;
}

// Writes all of `bytes` to an open file.
Result<void> WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kLargestTransfer));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return LastWindowsError("");
    bytes.remove_prefix(written);
  }
  return {};
}

// Creates a new file with a unique name that starts with `namePrefix` in `folder`, and hands
// back the open handle in `created`.
Result<TemporaryFile> CreateUniqueFileOpen(const std::string& folder, std::string_view namePrefix,
                                           std::optional<Handle>& created) {
  // Lower-case letters and digits only: names that differ in letter case are one name here.
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kAttempts = 100;
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name(namePrefix);
    for (int i = 0; i < 8; ++i) name += kAlphabet[pick(random)];
    std::string path = JoinPath(folder, name);
    // CREATE_NEW fails on a name that is taken, whoever takes it first: that name is passed over.
    HANDLE file = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      created.emplace(file);
      return TemporaryFile(std::move(path));
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return WindowsError(path, error);
  }
  return WindowsError(JoinPath(folder, std::string(namePrefix) + "*"), ERROR_FILE_EXISTS);
}

// Opens a file for FlushFileBuffers, which needs write access; the share mode lets a writer
// that still has it open (ffmpeg) go on.
Handle OpenForFlush(const std::string& path) {
  return Handle(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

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

namespace {

// One entry of a folder as the listing gives it.
struct FolderEntry {
  std::wstring_view name;
  DWORD attributes = 0;
  DWORD reparseTag = 0;
  std::uint64_t fileId = 0;  // 0 when the listing does not give it
  std::int64_t size = 0;     // of a file
};

// Symbolic links and junctions are name surrogates; other reparse points (deduplicated files,
// cloud placeholders) are the files and folders they look like. Wine marks a Linux link to a
// folder as a reparse point with no tag: that counts as a link too.
bool IsLink(const FolderEntry& entry) {
  return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (entry.reparseTag == 0 || IsReparseTagNameSurrogate(entry.reparseTag));
}

enum class Listed { kDone, kUnsupported, kFailed };

// Reads `folder` through a handle of its own, whose listing gives each entry's file id beside
// its name, so that no file has to be opened for its identity (a file open costs a Windows
// call and, under Wine, half a millisecond). Lists nothing when `firstVisit` says the folder
// was walked already. kUnsupported when the file system cannot list that way (some network
// redirectors); `volume` gets the folder's volume serial number.
Listed ListWithFileIds(const std::string& folder, std::uint64_t& volume,
                       const std::function<bool(const FileIdentity&)>& firstVisit,
                       const std::function<void(const FolderEntry&)>& onEntry, DWORD& error) {
  const Handle dir(::CreateFileW(ExtendedPath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir) {
    error = ::GetLastError();
    return Listed::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(dir.get(), &info)) {
    error = ::GetLastError();
    return Listed::kFailed;
  }
  volume = info.dwVolumeSerialNumber;
  if (!firstVisit(FileIdentity{volume, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow})) {
    return Listed::kDone;  // a folder reached twice is walked once
  }
  // Aligned for the structures, large enough for a few hundred entries a call.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  bool first = true;
  while (::GetFileInformationByHandleEx(dir.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
    kind = FileIdBothDirectoryInfo;
    first = false;
    const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto& raw = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      FolderEntry entry;
      entry.name = std::wstring_view(raw.FileName, raw.FileNameLength / sizeof(wchar_t));
      entry.attributes = raw.FileAttributes;
      // For a reparse point the listing puts its tag where the extended attributes' size goes.
      entry.reparseTag = (raw.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? raw.EaSize : 0;
      entry.fileId = static_cast<std::uint64_t>(raw.FileId.QuadPart);
      entry.size = raw.EndOfFile.QuadPart;
      onEntry(entry);
      if (raw.NextEntryOffset == 0) break;
      bytes += raw.NextEntryOffset;
    }
  }
  error = ::GetLastError();
  if (error == ERROR_NO_MORE_FILES) return Listed::kDone;
  if (first && (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)) {
    return Listed::kUnsupported;
  }
  return Listed::kFailed;
}

// The same with FindFirstFileExW, for file systems that cannot list with file ids: no ids.
Listed ListWithFind(const std::string& folder, const std::function<void(const FolderEntry&)>& onEntry, DWORD& error) {
  std::wstring pattern = ExtendedPath(folder);
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the 8.3 short names, which are not used here and cost a lookup
  // each; the large fetch reads a folder of thousands of recordings in fewer calls.
  const Search search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (!search) {
    error = ::GetLastError();
    return Listed::kFailed;
  }
  do {
    onEntry({found.cFileName, found.dwFileAttributes, found.dwReserved0, 0,
             static_cast<std::int64_t>((std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow)});
  } while (::FindNextFileW(search.get(), &found));
  error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? Listed::kDone : Listed::kFailed;
}

}  // namespace

void ListFilesRecursively(const std::string& root, const ListingCallbacks& callbacks) {
  std::set<FileIdentity> visited;
  std::vector<std::string> pending{root};
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    subfolders.clear();
    std::uint64_t volume = 0;
    const auto onEntry = [&](const FolderEntry& entry) {
      if (entry.name == L"." || entry.name == L"..") return;
      const std::string name = Narrow(entry.name);
      std::string path = JoinPath(folder, name);
      if (IsLink(entry)) {
        // A link is not walked: it is a second name of a recording or folder found elsewhere,
        // or of one outside what was named. A dangling one is passed over.
        const std::optional<Metadata> target = MetadataOf(path);
        if (!target) return;
        const bool folderLink = target->kind == PathKind::kDirectory;
        if ((folderLink || (target->kind == PathKind::kFile && callbacks.accept(name))) && callbacks.onLink) {
          callbacks.onLink(path, folderLink);
        }
        return;
      }
      if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!callbacks.acceptFolder || callbacks.acceptFolder(path, name)) subfolders.push_back(std::move(path));
        return;
      }
      if (!callbacks.accept(name)) return;
      if (entry.fileId != 0) {
        callbacks.onFile(std::move(path), FileIdentity{volume, entry.fileId}, entry.size);
        return;
      }
      // A listing without file ids: the file is opened for its identity, as it is now (a
      // reparse point put there since is not followed).
      const Handle file = OpenForMetadata(path, FILE_FLAG_OPEN_REPARSE_POINT);
      std::optional<Metadata> metadata;
      if (file) metadata = ReadMetadata(file.get(), path);
      if (!metadata) {
        // A file deleted since the folder was read is passed over. One that cannot be opened
        // even for its attributes is told: passed over in silence, it would never be merged
        // and nobody would know.
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
          callbacks.onError(path, DescribeWindowsError(error));
        }
        return;
      }
      if (metadata->kind == PathKind::kFile) {
        callbacks.onFile(std::move(path), metadata->version.identity, metadata->version.size);
      }
    };

    DWORD error = ERROR_SUCCESS;
    const auto firstVisit = [&](const FileIdentity& identity) { return visited.insert(identity).second; };
    Listed listed = ListWithFileIds(folder, volume, firstVisit, onEntry, error);
    // The folder's visit was counted when its handle was opened.
    if (listed == Listed::kUnsupported) listed = ListWithFind(folder, onEntry, error);
    if (listed == Listed::kFailed) {
      // A folder that vanished since its listing is not worth a warning.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        callbacks.onError(folder, DescribeWindowsError(error));
      }
    }
    // Depth first, each folder's subfolders in listing order.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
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

Result<RetiringFile> RetiringFile::Open(const std::string& path) {
  // DELETE is the access a rename and a deletion through the handle need. The handle is of the
  // name itself (a link is not followed): what is renamed or deleted is that name, as
  // MoveFileExW and DeleteFileW would.
  Handle file(::CreateFileW(ExtendedPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return LastWindowsError("");
  const std::optional<Metadata> metadata = ReadMetadata(file.get(), path);
  // A link's version is that of the file it names: read through the name, and the link
  // changed by its name, in the two steps this saves elsewhere.
  if (!metadata || metadata->reparsePoint) return RetiringFile(path, kClosed);
  return RetiringFile(path, reinterpret_cast<std::intptr_t>(file.Release()));
}

std::optional<FileVersion> RetiringFile::Version() const {
  if (handle_ == kClosed) return VersionOf(path_);
  const std::optional<Metadata> metadata = ReadMetadata(reinterpret_cast<HANDLE>(handle_), path_);
  if (!metadata || metadata->kind != PathKind::kFile) return std::nullopt;
  return metadata->version;
}

Result<void> RetiringFile::MoveNoReplace(const std::string& to) {
  if (handle_ == kClosed) return sequelle::MoveNoReplace(path_, to);
  // FILE_RENAME_INFO ends in the new name; ReplaceIfExists false makes a taken name (also one
  // that differs in letter case only) fail the rename, as MoveFileExW without
  // MOVEFILE_REPLACE_EXISTING does.
  const std::wstring target = ExtendedPath(to);
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    return LastWindowsError("");
  }
  return {};
}

Result<void> RetiringFile::Delete() {
  if (handle_ == kClosed) return DeleteFile(path_);
  // Its one member is named DeleteFile, which <windows.h> had made DeleteFileW by then.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    return LastWindowsError("");
  }
  return {};
}

void RetiringFile::Close() {
  if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed)));
}

bool NameTakenInAnotherCase(const std::string& path) {
  // A listing of the one name gives the entry as the folder spells it.
  WIN32_FIND_DATAW found{};
  const Search search(
      ::FindFirstFileExW(ExtendedPath(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search) return false;
  return Narrow(found.cFileName) != FileNameOf(path);
}

void TemporaryFile::Remove() {
  if (!path_.empty()) ::DeleteFileW(ExtendedPath(path_).c_str());
  path_.clear();
}

Result<TemporaryFile> CreateUniqueFile(const std::string& folder, std::string_view namePrefix) {
  std::optional<Handle> created;
  return CreateUniqueFileOpen(folder, namePrefix, created);
}

Result<TemporaryFile> WriteTempFile(std::string_view namePrefix, std::string_view contents) {
  std::optional<Handle> created;
  Result<TemporaryFile> made = CreateUniqueFileOpen(TempDirectory(), namePrefix, created);
  if (!made) return made;
  const std::string& path = made.value().path();
  if (Result<void> written = WriteAll(created->get(), contents); !written)
    return MakeError(path + ": " + written.error().text);
  if (!::CloseHandle(created->Release())) return LastWindowsError(path);
  return made;
}

Result<FileReader> FileReader::Open(const std::string& path) {
  Handle file(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size)) return LastWindowsError("");
  return FileReader(reinterpret_cast<std::intptr_t>(file.Release()), size.QuadPart, path);
}

std::optional<FileVersion> FileReader::Version() const {
  const std::optional<Metadata> metadata = ReadMetadata(reinterpret_cast<HANDLE>(handle_), path_);
  if (!metadata || metadata->kind != PathKind::kFile) return std::nullopt;
  return metadata->version;
}

void FileReader::Close() {
  if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

Result<size_t> FileReader::ReadAt(std::int64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // The offset travels in the OVERLAPPED, 64 bits in two halves; the handle is synchronous,
    // so ReadFile still waits for the data.
    const auto position = static_cast<std::uint64_t>(offset) + done;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + done, chunk, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;  // an offset at or past the end
      return WindowsError("", error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<FileWriter> FileWriter::Create(const std::string& path) {
  // Others may read what is being written (a download being checked); they may not write.
  HANDLE file = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastWindowsError("");
  return FileWriter(reinterpret_cast<std::intptr_t>(file));
}

Result<void> FileWriter::Write(std::string_view bytes) { return WriteAll(reinterpret_cast<HANDLE>(handle_), bytes); }

Result<void> FileWriter::Close() {
  if (handle_ == kClosed) return {};
  if (!::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed)))) return LastWindowsError("");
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

}  // namespace sequelle
