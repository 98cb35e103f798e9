#include "media/segment_digest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/sha256_hash.h"

namespace sequelle {
namespace {

// The head and the tail change with every recording (time stamps in the first packets and in
// the index at the end), and reading them costs the same for a 1 MB and a 4 GB file.
constexpr std::int64_t kPart = 64 * 1024;

Error ReadError(const std::string& path, const std::string& reason) { return MakeError(path + "：" + reason); }

// Reads exactly `length` bytes from `offset` into the end of `bytes`.
Result<void> ReadAt(FileReader& file, const std::string& path, std::int64_t offset, std::int64_t length,
                    std::vector<std::uint8_t>& bytes) {
  const std::size_t before = bytes.size();
  bytes.resize(before + static_cast<std::size_t>(length));
  const Result<size_t> got =
      file.ReadAt(offset, reinterpret_cast<char*>(bytes.data() + before), static_cast<std::size_t>(length));
  if (!got) return ReadError(path, got.error().text);
  if (got.value() == static_cast<std::size_t>(length)) return {};
  return ReadError(path, "文件在读取时变短了");
}

}  // namespace

Result<std::string> SegmentDigest(const std::string& path) {
  Result<FileReader> opened = FileReader::Open(path);
  if (!opened) return ReadError(path, opened.error().text);
  return SegmentDigest(path, opened.value());
}

Result<std::string> SegmentDigest(const std::string& path, FileReader& file) {
  const std::int64_t size = file.Size();

  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(size, 2 * kPart)));
  if (size <= 2 * kPart) {
    if (Result<void> read = ReadAt(file, path, 0, size, bytes); !read) return read.error();
  } else {
    if (Result<void> read = ReadAt(file, path, 0, kPart, bytes); !read) return read.error();
    if (Result<void> read = ReadAt(file, path, size - kPart, kPart, bytes); !read) return read.error();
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
