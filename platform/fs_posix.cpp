#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace sequelle {
namespace {

Error IoError(const std::string& what, int error) {
  return MakeError(what.empty() ? DescribeError(error) : what + ": " + DescribeError(error));
}

class FileHandle {
 public:
  explicit FileHandle(int handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ >= 0) ::close(handle_);
  }
  int get() const { return handle_; }
  int Release() { return std::exchange(handle_, -1); }

 private:
  int handle_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string DescribeError(int error) { return std::strerror(error); }

PathInfo InspectPath(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
  const PathKind kind =
      S_ISDIR(info.st_mode) ? PathKind::kDirectory : (S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther);
  return {kind,
          {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
          static_cast<std::int64_t>(info.st_size)};
}

bool FileExists(const std::string& path) { return InspectPath(path).kind == PathKind::kFile; }

bool SamePath(std::string_view a, std::string_view b) { return a == b; }

namespace {

std::optional<FileVersion> VersionFrom(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileVersion{{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                     static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::optional<FileVersion> VersionOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return VersionFrom(info);
}

std::optional<std::int64_t> FileLength(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

std::string ExactPathForm(const std::string& path) { return path; }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kDirectorySeparator; }

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (IsAbsolutePath(name) || folder.empty()) return std::string(name);
  std::string joined(folder);
  if (joined.back() != kDirectorySeparator) joined += kDirectorySeparator;
  joined += name;
  return joined;
}

std::string ParentPath(std::string_view path) {
  const size_t slash = path.find_last_of(kDirectorySeparator);
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path) {
  return std::string(path.substr(path.find_last_of(kDirectorySeparator) + 1));
}

Result<std::string> CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return IoError("", errno);
    buffer.resize(buffer.size() * 2);
  }
  // Linux reports a deleted current folder as "(unreachable)/..." on some file systems.
  if (buffer[0] != kDirectorySeparator) return IoError("", ENOENT);
  return std::string(buffer.data());
}

Result<std::string> GetFullPath(std::string_view path) {
  std::string absolute;
  if (IsAbsolutePath(path)) {
    absolute = path;
  } else {
    Result<std::string> current = CurrentDirectory();
    if (!current) return current.error();
    absolute = JoinPath(current.value(), path);
  }
  const bool trailing = absolute.size() > 1 && absolute.back() == kDirectorySeparator;
  std::vector<std::string_view> parts;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    const size_t slash = rest.find(kDirectorySeparator);
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string full;
  for (std::string_view part : parts) {
    full += kDirectorySeparator;
    full += part;
  }
  if (full.empty() || trailing) full += kDirectorySeparator;
  return full;
}

std::string ApplicationRunTimeContext::GetProcessMainModuleDirectory() {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return "";
  return ParentPath(std::string_view(buffer.data(), static_cast<size_t>(length)));
}

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void ListFilesRecursively(const std::string& root, const ListingCallbacks& callbacks) {
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::string> pending{root};
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
      // A folder that vanished between its listing and now is not worth a warning.
      if (errno != ENOENT) callbacks.onError(folder, DescribeError(errno));
      continue;
    }
    struct stat self {};
    if (::fstat(::dirfd(dir.get()), &self) == 0 && !visited.insert({self.st_dev, self.st_ino}).second) continue;
    const auto device = static_cast<std::uint64_t>(self.st_dev);

    subfolders.clear();
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) callbacks.onError(folder, DescribeError(errno));
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      FileIdentity identity{device, static_cast<std::uint64_t>(entry->d_ino)};
      if (type == DT_UNKNOWN) {
        struct stat info {};
        // A file that disappeared since the folder was read is passed over.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(info.st_mode) ? DT_LNK
                                     : (S_ISDIR(info.st_mode) ? DT_DIR : (S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN));
        identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
      }
      if (type == DT_LNK) {
        // A link is not walked: it is a second name of a recording or folder found elsewhere,
        // or of one outside what was named. A dangling one is passed over.
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0) continue;
        const bool folderLink = S_ISDIR(info.st_mode);
        if ((folderLink || (S_ISREG(info.st_mode) && callbacks.accept(name))) && callbacks.onLink) {
          callbacks.onLink(JoinPath(folder, name), folderLink);
        }
        continue;
      }
      if (type == DT_DIR) {
        std::string path = JoinPath(folder, name);
        if (!callbacks.acceptFolder || callbacks.acceptFolder(path, name)) subfolders.push_back(std::move(path));
      } else if (type == DT_REG && callbacks.accept(name)) {
        callbacks.onFile(JoinPath(folder, name), identity, std::nullopt);
      }
    }
    // Depth first, each folder's subfolders in listing order.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
  }
}

Result<void> CreateDirectories(const std::string& path) {
  if (path.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return IoError(path, EEXIST);
  }
  const std::string parent = ParentPath(path);
  if (!parent.empty() && parent != path) {
    if (Result<void> made = CreateDirectories(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return IoError(path, errno);
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return IoError(path, ENOTDIR);
  return {};
}

Result<void> MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return IoError("", errno);
  // File systems without RENAME_NOREPLACE (some network shares): a hard link fails on an
  // existing name just as well; where links are not allowed either, test and rename.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) return IoError("", errno);
    return {};
  }
  if (errno == EEXIST) return IoError("", EEXIST);
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return IoError("", EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return IoError("", errno);
  return {};
}

Result<void> ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return IoError("", errno);
  return {};
}

Result<void> DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return IoError("", errno);
  return {};
}

Result<RetiringFile> RetiringFile::Open(const std::string& path) {
  // Nothing is opened: the version and the change go by name, two calls as before (a file that
  // is gone has no version).
  return RetiringFile(path, kClosed);
}

std::optional<FileVersion> RetiringFile::Version() const { return VersionOf(path_); }

Result<void> RetiringFile::MoveNoReplace(const std::string& to) { return sequelle::MoveNoReplace(path_, to); }

Result<void> RetiringFile::Delete() { return DeleteFile(path_); }

void RetiringFile::Close() {}

bool NameTakenInAnotherCase(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  // Taken: by this very name, unless the folder holds it under another spelling (a vfat or
  // case-folding ext4 folder).
  const std::string folder = ParentPath(path);
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return false;
  const std::string name = FileNameOf(path);
  bool exact = false;
  while (const dirent* entry = ::readdir(listing)) {
    if (name == entry->d_name) {
      exact = true;
      break;
    }
  }
  ::closedir(listing);
  return !exact;
}

void TemporaryFile::Remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<TemporaryFile> CreateUniqueFile(const std::string& folder, std::string_view namePrefix) {
  std::string pattern = JoinPath(folder, std::string(namePrefix) + "XXXXXX");
  const int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (handle < 0) return IoError(pattern, errno);
  ::close(handle);
  return TemporaryFile(std::move(pattern));
}

Result<TemporaryFile> WriteTempFile(std::string_view namePrefix, std::string_view contents) {
  Result<TemporaryFile> made = CreateUniqueFile(TempDirectory(), namePrefix);
  if (!made) return made;
  const std::string& path = made.value().path();
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.get() < 0) return IoError(path, errno);
  while (!contents.empty()) {
    const ssize_t written = ::write(file.get(), contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return IoError(path, errno);
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(file.Release()) != 0) return IoError(path, errno);
  return made;
}

Result<FileReader> FileReader::Open(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return IoError("", errno);
  return FileReader(file.Release(), static_cast<std::int64_t>(info.st_size));
}

std::optional<FileVersion> FileReader::Version() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return std::nullopt;
  return VersionFrom(info);
}

void FileReader::Close() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

Result<size_t> FileReader::ReadAt(std::int64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(static_cast<int>(handle_), buffer + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return IoError("", errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

Result<FileWriter> FileWriter::Create(const std::string& path) {
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (handle < 0) return IoError("", errno);
  return FileWriter(handle);
}

Result<void> FileWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return IoError("", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> FileWriter::Close() {
  if (handle_ == kClosed) return {};
  if (::close(static_cast<int>(std::exchange(handle_, kClosed))) != 0) return IoError("", errno);
  return {};
}

Result<void> MakeExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) return IoError(path, errno);
  return {};
}

Result<void> SyncFile(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0 || ::fsync(file.get()) != 0) return IoError(path, errno);
  return {};
}

void FlushWrittenData(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() >= 0) (void)::fdatasync(file.get());
}

Result<void> SyncFolder(const std::string& folder) {
  const std::string name = folder.empty() ? "." : folder;
  FileHandle dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return IoError(name, errno);
  return {};
}

Result<void> ProbeCreateFile(const std::string& path) {
  // Removing first instead of truncating through O_TRUNC: a link left at the path is
  // replaced, never the file it points to.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return IoError(path, errno);
  FileHandle file(::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666));
  if (file.get() < 0) return IoError(path, errno);
  if (::close(file.Release()) != 0 || ::unlink(path.c_str()) != 0) return IoError(path, errno);
  return {};
}

Result<std::int64_t> FreeSpace(const std::string& folder) {
  const std::string name = folder.empty() ? "." : folder;
  struct statvfs info {};
  if (::statvfs(name.c_str(), &info) != 0) return IoError(name, errno);
  // f_frsize is the unit the block counts are in (f_bsize is only the preferred I/O size).
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace sequelle
