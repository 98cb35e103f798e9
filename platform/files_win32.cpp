#include "platform/files_win32.h"

#include <winternl.h>

#include <map>
#include <mutex>
#include <random>

#include "platform/text_win32.h"

namespace sequelle {
namespace {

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

std::int64_t NanosecondsSince1970(LARGE_INTEGER fileTime) {
  // File times count 100 ns steps from 1601-01-01; 11644473600 s lie between then and 1970.
  constexpr std::int64_t kStepsFrom1601To1970 = 116'444'736'000'000'000;
  return (fileTime.QuadPart - kStepsFrom1601To1970) * 100;
}

}  // namespace

bool IsDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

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

std::optional<Metadata> MetadataOf(const std::string& path, DWORD flags) {
  if (path.empty()) return std::nullopt;
  const Handle file = OpenForMetadata(path, flags);
  if (!file) return std::nullopt;
  return ReadMetadata(file.get(), path);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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

}  // namespace sequelle
