#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_lock.h"
#include "platform/fs.h"

namespace sequelle {

Result<FileLock> FileLock::Open(const std::string& path) {
  const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (handle < 0) return MakeError(path + ": " + DescribeError(errno));
  return FileLock(path, handle);
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  // Removed while still held, so that the next holder opens a new file; closing the last
  // descriptor of the open file releases the lock.
  if (held_) ::unlink(path_.c_str());
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  held_ = false;
}

Result<bool> FileLock::TryAcquire() {
  // Never a blocking flock: it would be restarted after an interrupt and keep the run waiting.
  for (;;) {
    if (::flock(handle_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return false;
      return MakeError(DescribeError(errno));
    }
    // The holder before may have removed the file after this one opened it: a lock on a file
    // without its name keeps nobody out. Then the name is opened anew.
    struct stat opened {};
    struct stat named {};
    if (::fstat(handle_, &opened) == 0 && ::stat(path_.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      held_ = true;
      return true;
    }
    const int handle = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0) return MakeError(path_ + ": " + DescribeError(errno));
    ::close(handle_);
    handle_ = handle;
  }
}

}  // namespace sequelle
