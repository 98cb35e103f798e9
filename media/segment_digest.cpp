#include "media/segment_digest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/fs.h"
#include "platform/sha256_hash.h"

namespace sequelle {
namespace {

// The head and the tail change with every recording (time stamps in the first packets and in
// the index at the end), and reading them costs the same for a 1 MB and a 4 GB file.
constexpr std::int64_t kPart = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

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

  Result<Sha256> hash = Sha256::Start();
  if (!hash) return MakeError(path + "：" + hash.error().text);
  if (Result<void> updated = hash.value().Update({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      !updated) {
    return MakeError(path + "：" + updated.error().text);
  }
  return hash.value().FinishHex();
}

}  // namespace sequelle
