// A lock that one process of this machine holds on a file at a time (advisory, like flock(2)):
// two runs that write the same day file take turns. Network file systems may not honour it.
// The lock file exists only while the lock is held: its holder removes it before letting go.
#pragma once

#include <string>
#include <utility>

#include "helpers/result.h"

namespace sequelle {

class FileLock {
 public:
  // Opens the lock file at `path`, creating it when missing; holds no lock yet.
  static Result<FileLock> Open(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Removes the lock file and releases the lock, if held.
  ~FileLock();

  // Takes the lock when it is free and answers true; false, at once, when another holder has
  // it; an error when the file system cannot lock.
  Result<bool> TryAcquire();

 private:
  FileLock(std::string path, int handle) : path_(std::move(path)), handle_(handle) {}
  void Release();
  std::string path_;
  int handle_ = -1;
  bool held_ = false;
};

}  // namespace sequelle
