#include "repair/sha256.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/fs.h"
#include "platform/sha256_hash.h"

namespace sequelle {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> Sha256OfFile(const std::string& path) {
  Result<Sha256> hash = Sha256::Start();
  if (!hash) return hash.error();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return MakeError(path + "：" + DescribeError(errno));
  std::vector<char> buffer(65536);
  size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (Result<void> updated = hash.value().Update({buffer.data(), read}); !updated) return updated.error();
  }
  if (std::ferror(file.get())) return MakeError(path + "：" + DescribeError(errno));
  return hash.value().FinishHex();
}

}  // namespace sequelle
