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
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, headLength));
  std::optional<std::string> head = opened.Read(0, wanted);
  if (!head) return ReadError(path, errno != 0 ? errno : EIO);
  opened.head_ = std::move(*head);
  return opened;
}

std::optional<std::string> MediaFile::Read(std::int64_t offset, std::size_t length) {
  if (offset < 0 || offset > size_ || static_cast<std::int64_t>(length) > size_ - offset) return std::nullopt;
  if (offset + static_cast<std::int64_t>(length) <= static_cast<std::int64_t>(head_.size())) {
    return head_.substr(static_cast<std::size_t>(offset), length);
  }
  std::string bytes(length, '\0');
  if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) return std::nullopt;
  if (std::fread(bytes.data(), 1, length, file_.get()) != length) return std::nullopt;
  return bytes;
}

}  // namespace sequelle
