/*
 * Implements the file owners with POSIX calls. The reader and the writer each keep a descriptor in
 * handle_, where kClosed marks an owner with nothing to close, while RetiringFile keeps a path
 * alone and hands its work to functions that go by name. Transfers loop, since the system may move
 * fewer bytes than asked or be interrupted by a signal before moving any.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/file_io.h"
#include "platform/files_posix.h"

namespace sequelle {

Result<RetiringFile> RetiringFile::Open(const std::string& path) {
  // Nothing is opened: the version and the change go by name, two calls as before (a file that
  // is gone has no version).
  return RetiringFile(path, kClosed);
}

std::optional<FileVersion> RetiringFile::Version() const { return VersionOf(path_); }

Result<void> RetiringFile::MoveNoReplace(const std::string& to) { return sequelle::MoveNoReplace(path_, to); }

Result<void> RetiringFile::Delete() { return DeleteFile(path_); }

void RetiringFile::Close() {}

void TemporaryFile::Remove() {
  // A failed unlink is ignored; clearing the path makes a second call, such as the destructor's,
  // do nothing.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<TemporaryFile> CreateUniqueFile(const std::string& folder, std::string_view namePrefix) {
  // mkostemp overwrites the six X's in place, so afterwards `pattern` holds the real name: prefix
  // "list" might give "lista1B2c3".
  std::string pattern = JoinPath(folder, std::string(namePrefix) + "XXXXXX");
  const int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (handle < 0) return IoError(pattern, errno);
  ::close(handle);
  return TemporaryFile(std::move(pattern));
}

Result<TemporaryFile> WriteTempFile(std::string_view namePrefix, std::string_view contents) {
  Result<TemporaryFile> made = CreateUniqueFile(TempDirectory(), namePrefix);
  if (!made) return made;
  // `made` owns the file from here on: each error return below destroys it and so deletes the
  // file.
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
  // Closed by hand to catch a late write error; Release() keeps FileHandle from closing the same
  // descriptor again.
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
  // Asks the descriptor, so the answer stays with the opened file even if its name now belongs to
  // another.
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
    // If 60 of 100 bytes arrive from offset 1000, the next round asks for 40 at 1060.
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
  // Marked closed before the result is known: a repeated close could hit a descriptor number
  // reused elsewhere.
  if (::close(static_cast<int>(std::exchange(handle_, kClosed))) != 0) return IoError("", errno);
  return {};
}

}  // namespace sequelle
