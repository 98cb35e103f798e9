// A media file opened to read its header: its length, its first bytes, and reads at any offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/result.h"

namespace sequelle {

// How much of a file to read first: enough for the boxes or elements a header starts with.
inline constexpr std::size_t kMediaHeadLength = 4 * 1024;

class MediaFile {
 public:
  // Opens `path` and reads its first `headLength` bytes (all of a shorter file). Fails with
  // "path：reason" when the file cannot be opened or read.
  static Result<MediaFile> Open(const std::string& path, std::size_t headLength);

  std::int64_t size() const { return size_; }
  std::string_view head() const { return head_; }
  // `length` bytes from `offset`; nullopt when the file ends before, or a read fails. A read past
  // the head takes up to 64 KiB more than asked for, so that the next few reads (a box's header,
  // then the box) are served from memory.
  std::optional<std::string> Read(std::int64_t offset, std::size_t length);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::unique_ptr<std::FILE, Closer> file_;
  std::int64_t size_ = 0;
  std::string head_;
  std::int64_t windowOffset_ = 0;
  std::string window_;
};

}  // namespace sequelle
