// Files the tool opens: to read at any offset, to write in order, to rename or delete what it
// read, and the temporary ones that must not outlive the step that made them. Move-only
// owners; errors carry the system's reason, not the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "helpers/result.h"
#include "platform/fs.h"

namespace sequelle {

// Owns a file that must not outlive the step that made it (a concat list, an unfinished merge,
// a repaired copy, a partial download): deletes it on every way out unless it was released.
// Move-only; an empty owner owns nothing.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
      Remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Remove(); }

  const std::string& path() const { return path_; }
  // Deletes the file now, if it is there.
  void Remove();
  // Keeps the file: it was moved into place, or it is meant to stay.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// A file opened for reading, with reads at any offset (64 bits wide on every platform).
// Move-only; closes the file when destroyed. Errors carry the system's reason, not the path.
class FileReader {
 public:
  static Result<FileReader> Open(const std::string& path);
  FileReader(FileReader&& other) noexcept
      : handle_(std::exchange(other.handle_, kClosed)), size_(other.size_), path_(std::move(other.path_)) {}
  FileReader& operator=(FileReader&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kClosed);
      size_ = other.size_;
      path_ = std::move(other.path_);
    }
    return *this;
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() { Close(); }

  // The length the file had when it was opened.
  std::int64_t Size() const { return size_; }
  // The version of the open file, as VersionOf gives it for a path; nothing when it is no
  // regular file (a folder) or the system cannot tell.
  std::optional<FileVersion> Version() const;
  // Reads up to `size` bytes from `offset`; fewer only at the end of the file.
  Result<size_t> ReadAt(std::int64_t offset, char* buffer, size_t size);

 private:
  static constexpr std::intptr_t kClosed = -1;
  void Close();
  FileReader(std::intptr_t handle, std::int64_t size, std::string path = {})
      : handle_(handle), size_(size), path_(std::move(path)) {}
  std::intptr_t handle_;  // the system's handle of the open file
  std::int64_t size_;
  std::string path_;  // the name it was opened by, where the system needs it for its version
};

// A file opened to be renamed or deleted, so that the version read and the change are of one
// file: on Windows both go through one handle (one open instead of two, and no other file can
// take the name in between); on Linux the version is read by name and the change made by name,
// as stat(2) and rename(2) go. A symbolic link is renamed or deleted itself, its version read
// through it. Move-only; errors carry the system's reason, not the path.
class RetiringFile {
 public:
  // Opens the file at `path`; an error when it is not there or cannot be opened to be changed
  // (on Windows: a program holds it open without letting others delete it).
  static Result<RetiringFile> Open(const std::string& path);
  RetiringFile(RetiringFile&& other) noexcept
      : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {}
  RetiringFile& operator=(RetiringFile&& other) noexcept {
    if (this != &other) {
      Close();
      path_ = std::move(other.path_);
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  RetiringFile(const RetiringFile&) = delete;
  RetiringFile& operator=(const RetiringFile&) = delete;
  ~RetiringFile() { Close(); }

  // The version of the file, as VersionOf gives it; nothing when it is no regular file.
  std::optional<FileVersion> Version() const;
  // Renames it to `to`; fails when `to` exists, whatever it is.
  Result<void> MoveNoReplace(const std::string& to);
  // Deletes it (on Windows it goes when the last program that has it open closes it).
  Result<void> Delete();

 private:
  static constexpr std::intptr_t kClosed = -1;
  RetiringFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void Close();
  std::string path_;
  std::intptr_t handle_;  // the system's handle of the open file; kClosed where it works by name
};

// A new file for writing, replacing one of that name, written in order. Move-only; closes the
// file when destroyed (Close() tells whether the last writes reached it). Errors carry the
// system's reason, not the path.
class FileWriter {
 public:
  static Result<FileWriter> Create(const std::string& path);
  FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  FileWriter& operator=(FileWriter&& other) noexcept {
    if (this != &other) {
      (void)Close();
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() { (void)Close(); }

  Result<void> Write(std::string_view bytes);
  Result<void> Close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit FileWriter(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Creates a new file with `contents` in the temporary folder.
Result<TemporaryFile> WriteTempFile(std::string_view namePrefix, std::string_view contents);
// Creates a new, empty file with a unique name that starts with `namePrefix` in `folder`.
Result<TemporaryFile> CreateUniqueFile(const std::string& folder, std::string_view namePrefix);
}  // namespace sequelle
