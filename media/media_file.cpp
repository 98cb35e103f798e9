/*
 * Open measures the file and keeps its first bytes; Read then answers from that head, from the
 * last window read, or from disk, in that order. The length measured in Open bounds every later
 * Read. A disk read moves the stream and may replace the window, so calls on one object must not
 * overlap.
 */
#include "media/media_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/fs.h"

namespace sequelle {
namespace {

Error ReadError(const std::string& path, int error) { return MakeError(path + "：" + DescribeError(error)); }

}  // namespace

Result<MediaFile> MediaFile::Open(const std::string& path, std::size_t headLength) {
  MediaFile opened;
  // A short fread at end of file need not set errno; zero here lets that case become EIO below.
  errno = 0;
  opened.file_.reset(std::fopen(path.c_str(), "rb"));
  if (!opened.file_) return ReadError(path, errno);
  // Each read asks for what the parser needs, in one piece: the stream's own buffer would only
  // copy it once more.
  std::setvbuf(opened.file_.get(), nullptr, _IONBF, 0);
  if (std::fseek(opened.file_.get(), 0, SEEK_END) != 0) return ReadError(path, errno);
  const long size = std::ftell(opened.file_.get());
  if (size < 0) return ReadError(path, errno);
  opened.size_ = size;
  opened.head_.resize(static_cast<std::size_t>(std::min<std::int64_t>(size, headLength)));
  if (std::fseek(opened.file_.get(), 0, SEEK_SET) != 0) return ReadError(path, errno);
  if (std::fread(opened.head_.data(), 1, opened.head_.size(), opened.file_.get()) != opened.head_.size()) {
    return ReadError(path, errno != 0 ? errno : EIO);
  }
  return opened;
}

std::optional<std::string> MediaFile::Read(std::int64_t offset, std::size_t length) {
  constexpr std::int64_t kWindow = 64 * 1024;
  // Subtracting from size_ avoids the overflow that offset + length could give; offset == size_
  // passes with length 0.
  if (offset < 0 || offset > size_ || static_cast<std::int64_t>(length) > size_ - offset) return std::nullopt;
  const std::int64_t end = offset + static_cast<std::int64_t>(length);
  if (end <= static_cast<std::int64_t>(head_.size())) return head_.substr(static_cast<std::size_t>(offset), length);
  if (offset >= windowOffset_ && end <= windowOffset_ + static_cast<std::int64_t>(window_.size())) {
    return window_.substr(static_cast<std::size_t>(offset - windowOffset_), length);
  }
  // In a 100000-byte file, 8 bytes at 10000 fetch 65536, and at 50000 the 50000 left; 70000 bytes
  // at 10000 fetch just those.
  const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(end, std::min(size_, offset + kWindow)) - offset);
  std::string bytes(wanted, '\0');
  if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) return std::nullopt;
  if (std::fread(bytes.data(), 1, wanted, file_.get()) != wanted) return std::nullopt;
  if (wanted > static_cast<std::size_t>(kWindow)) return bytes;  // a large element, read once
  // Replaced only after a full read, so a failed one leaves the old window and its offset
  // matching.
  window_ = std::move(bytes);
  windowOffset_ = offset;
  return window_.substr(0, length);
}

}  // namespace sequelle
