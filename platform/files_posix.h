// What the Linux files of the file-system seams share. Only platform's *_posix.cpp files
// include this.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "helpers/result.h"
#include "platform/fs.h"

namespace sequelle {

// "what: the system's text", or the text alone when `what` is empty.
inline Error IoError(const std::string& what, int error) {
  return MakeError(what.empty() ? DescribeError(error) : what + ": " + DescribeError(error));
}

// An owned file descriptor.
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

// The version that `info` (of stat(2)) tells; nothing for anything but a regular file.
inline std::optional<FileVersion> VersionFrom(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileVersion{{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                     static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace sequelle
