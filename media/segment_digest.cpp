#include "media/segment_digest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/libav_loader.h"
#include "platform/fs.h"

namespace sequelle {
namespace {

// The head and the tail change with every recording (time stamps in the first packets and in
// the index at the end), and reading them costs the same for a 1 MB and a 4 GB file.
constexpr std::int64_t kPart = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

class ShaFreer {
 public:
  explicit ShaFreer(const LibavLibrary* av) : av_(av) {}
  void operator()(AVSHA* context) const { av_->free(context); }

 private:
  const LibavLibrary* av_;
};
using ShaHandle = std::unique_ptr<AVSHA, ShaFreer>;

Error ReadError(const std::string& path, int error) { return MakeError(path + "：" + DescribeError(error)); }

// Reads exactly `length` bytes from `offset` into the end of `bytes`.
Result<void> ReadAt(std::FILE* file, const std::string& path, std::int64_t offset, std::int64_t length,
                    std::vector<std::uint8_t>& bytes) {
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return ReadError(path, errno);
  const std::size_t before = bytes.size();
  bytes.resize(before + static_cast<std::size_t>(length));
  const std::size_t got = std::fread(bytes.data() + before, 1, static_cast<std::size_t>(length), file);
  if (got == static_cast<std::size_t>(length)) return {};
  if (std::ferror(file)) return ReadError(path, errno);
  return MakeError(path + "：文件在读取时变短了");
}

}  // namespace

Result<std::string> SegmentDigest(const std::string& path) {
  Result<const LibavLibrary*> loaded = LoadLibav();
  if (!loaded) return loaded.error();
  const LibavLibrary& av = *loaded.value();

  errno = 0;
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return ReadError(path, errno);
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return ReadError(path, errno);
  const std::int64_t size = std::ftell(file.get());
  if (size < 0) return ReadError(path, errno);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(size, 2 * kPart)));
  if (size <= 2 * kPart) {
    if (Result<void> read = ReadAt(file.get(), path, 0, size, bytes); !read) return read.error();
  } else {
    if (Result<void> read = ReadAt(file.get(), path, 0, kPart, bytes); !read) return read.error();
    if (Result<void> read = ReadAt(file.get(), path, size - kPart, kPart, bytes); !read) return read.error();
  }

  ShaHandle sha(av.sha_alloc(), ShaFreer(&av));
  if (!sha) return MakeError(path + "：内存不足，无法计算摘要");
  if (av.sha_init(sha.get(), 256) < 0) return MakeError(path + "：libavutil 不支持 SHA-256");
  av.sha_update(sha.get(), bytes.data(), bytes.size());
  std::array<std::uint8_t, 32> digest{};
  av.sha_final(sha.get(), digest.data());

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

}  // namespace sequelle
