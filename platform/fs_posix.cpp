/*
 * Answers questions about paths and files and changes them through Linux calls such as stat,
 * renameat2 and fsync; joining and splitting paths works on the text alone. Queries such as
 * VersionOf turn a failed call into an empty value, while the operations return errno in a Result.
 * ParentPath gives "" for a bare name, and SyncFolder, FreeSpace and NameTakenInAnotherCase read
 * that as the current folder. Nothing is remembered between calls, but relative paths depend on
 * the current folder of the process.
 */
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

#include "platform/files_posix.h"
#include "platform/fs.h"

namespace sequelle {

std::string DescribeError(int error) { return std::strerror(error); }

// Any failure of stat, a refused permission as much as an absent name, comes back as kMissing with
// a zero identity, so a caller cannot tell them apart. A dangling link is missing too, since stat
// follows it.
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

std::optional<FileVersion> VersionOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return VersionFrom(info);
}

std::optional<std::int64_t> FileLength(const std::string& path) {
  struct stat info {};
  // stat gives a folder a size as well; without this test it would pass for the length of a file.
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

std::string ExactPathForm(const std::string& path) { return path; }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kDirectorySeparator; }

std::string JoinPath(std::string_view folder, std::string_view name) {
  // An empty folder must add no separator: "" and "a.mp4" would otherwise become "/a.mp4", a file
  // in the root. Returning here also keeps back() below from being called on an empty string.
  if (IsAbsolutePath(name) || folder.empty()) return std::string(name);
  std::string joined(folder);
  if (joined.back() != kDirectorySeparator) joined += kDirectorySeparator;
  joined += name;
  return joined;
}

std::string ParentPath(std::string_view path) {
  const size_t slash = path.find_last_of(kDirectorySeparator);
  if (slash == std::string_view::npos) return "";
  // The root keeps its slash: for "/a" the text before the slash is "", which would mean that
  // there is no folder part.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path) {
  // Without a slash the search gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // A path that ends in a slash, such as "rec/", gives "".
  return std::string(path.substr(path.find_last_of(kDirectorySeparator) + 1));
}

Result<std::string> CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  // A current folder can lie deeper than PATH_MAX, so ERANGE doubles the buffer and asks again;
  // any other error ends the loop.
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
  // Noted before the loop, which drops empty parts and the closing slash with them: "/a/b/" would
  // come out as "/a/b".
  const bool trailing = absolute.size() > 1 && absolute.back() == kDirectorySeparator;
  // The parts are views into `absolute`, which must not change until `full` is built.
  std::vector<std::string_view> parts;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    const size_t slash = rest.find(kDirectorySeparator);
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      // Going up from the root stays at the root. For "/a/b/../c" the list holds a and b, loses b,
      // then gains c, which gives "/a/c".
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
  // With every part folded away, as for "/../..", the root is left. One test for both cases adds a
  // single slash, so "/./" gives "/" and not "//".
  if (full.empty() || trailing) full += kDirectorySeparator;
  return full;
}

std::string ApplicationRunTimeContext::GetProcessMainModuleDirectory() {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink writes no closing NUL and cuts a long target short without an error, so a result that
  // fills the buffer may be incomplete and counts as a failure.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return "";
  return ParentPath(std::string_view(buffer.data(), static_cast<size_t>(length)));
}

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

Result<void> CreateDirectories(const std::string& path) {
  if (path.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return IoError(path, EEXIST);
  }
  const std::string parent = ParentPath(path);
  // The parent of "/" is "/" again, so the comparison is what ends the recursion there.
  if (!parent.empty() && parent != path) {
    if (Result<void> made = CreateDirectories(parent); !made) return made;
  }
  // Another process may make the folder after the stat above, so EEXIST is not yet a failure. The
  // stat that follows decides, since the name may belong to something else, such as a dangling
  // link.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return IoError(path, errno);
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return IoError(path, ENOTDIR);
  return {};
}

Result<void> MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Just these two codes lead to the fallback; an existing target, a missing source or a target on
  // another file system is reported at once.
  if (errno != EINVAL && errno != ENOSYS) return IoError("", errno);
  // File systems without RENAME_NOREPLACE (some network shares): a hard link fails on an
  // existing name just as well; where links are not allowed either, test and rename.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) return IoError("", errno);
    return {};
  }
  if (errno == EEXIST) return IoError("", EEXIST);
  struct stat info {};
  // lstat does not follow links, so even a dangling link at `to` counts as taken.
  if (::lstat(to.c_str(), &info) == 0) return IoError("", EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return IoError("", errno);
  return {};
}

Result<void> ReplaceFile(const std::string& from, const std::string& to) {
  // Both paths must lie on one file system; across two, rename fails with EXDEV and nothing is
  // copied.
  if (::rename(from.c_str(), to.c_str()) != 0) return IoError("", errno);
  return {};
}

Result<void> DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return IoError("", errno);
  return {};
}

bool NameTakenInAnotherCase(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  // Taken: by this very name, unless the folder holds it under another spelling (a vfat or
  // case-folding ext4 folder).
  const std::string folder = ParentPath(path);
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return false;
  // The lookup above follows the folder's own case rules, while the listing gives names as they
  // are stored. If X.mp4.old is stored and X.MP4.old is asked for, lstat finds it but no entry
  // matches byte for byte, so the answer is true.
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

Result<void> MakeExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) return IoError(path, errno);
  return {};
}

Result<void> SyncFile(const std::string& path) {
  // fsync covers the file's data whichever descriptor wrote it, so a fresh one opened for reading
  // is enough.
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
  // O_EXCL makes the open fail if something, even a link, takes the name after the unlink.
  FileHandle file(::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666));
  if (file.get() < 0) return IoError(path, errno);
  // Release gives up the descriptor so that close runs once and its result can be checked; some
  // file systems report an error only there.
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
