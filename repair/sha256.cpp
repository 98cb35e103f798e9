#include "repair/sha256.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/fs.h"
#include "repair/lazy_libraries.h"

namespace sequelle {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<std::string> Sha256OfFile(const std::string& path) {
  const Result<const CryptoLibrary*> loaded = LoadCrypto();
  if (!loaded) return loaded.error();
  const CryptoLibrary& crypto = *loaded.value();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return MakeError(path + "：" + DescribeError(errno));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(crypto.md_ctx_new(), crypto.md_ctx_free);
  if (!context || crypto.digest_init_ex(context.get(), crypto.sha256(), nullptr) != 1) {
    return MakeError("SHA-256 unavailable");
  }
  std::vector<char> buffer(65536);
  size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    if (crypto.digest_update(context.get(), buffer.data(), read) != 1) return MakeError("SHA-256 update failed");
  }
  if (std::ferror(file.get())) return MakeError(path + "：" + DescribeError(errno));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (crypto.digest_final_ex(context.get(), digest, &length) != 1) return MakeError("SHA-256 final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace sequelle
