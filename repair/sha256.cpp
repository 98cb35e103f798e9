/*
 * Hashes a file in blocks of up to 64 KiB, so memory use does not grow with its length; the first
 * step that fails ends the work with its error.
 */
#include "repair/sha256.h"

#include <vector>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/sha256_hash.h"

namespace sequelle {

Result<std::string> Sha256OfFile(const std::string& path) {
  Result<Sha256> hash = Sha256::Start();
  if (!hash) return hash.error();
  Result<FileReader> file = FileReader::Open(path);
  if (!file) return MakeError(path + "：" + file.error().text);
  std::vector<char> buffer(65536);
  for (std::int64_t offset = 0;;) {
    const Result<size_t> read = file.value().ReadAt(offset, buffer.data(), buffer.size());
    if (!read) return MakeError(path + "：" + read.error().text);
    if (read.value() == 0) break;
    if (Result<void> updated = hash.value().Update({buffer.data(), read.value()}); !updated) return updated.error();
    // Advances by the bytes actually read, so a short read skips nothing.
    offset += static_cast<std::int64_t>(read.value());
  }
  return hash.value().FinishHex();
}

}  // namespace sequelle
