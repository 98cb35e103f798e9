#include "repair/lazy_libraries.h"

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>
#include <string>

namespace sequelle {
namespace {

// Opens the first of `names` that loads; nullptr and the loader's reason otherwise.
void* OpenLibrary(std::initializer_list<const char*> names, std::string& reason) {
  for (const char* name : names) {
    if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* error = ::dlerror();
    reason = error != nullptr ? error : name;
  }
  return nullptr;
}

// Resolves `symbol` into `function`; the first symbol that is not there goes to `missing`.
template <class Function>
void Bind(void* handle, const char* symbol, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(::dlsym(handle, symbol));
  if (function == nullptr && missing.empty()) missing = symbol;
}

}  // namespace

Result<const CurlLibrary*> LoadCurl() {
  static std::once_flag once;
  static CurlLibrary library;
  static std::string failure;
  std::call_once(once, [] {
    void* handle = OpenLibrary({"libcurl.so.4", "libcurl.so"}, failure);
    if (handle == nullptr) return;
    std::string missing;
    Bind(handle, "curl_global_init", library.global_init, missing);
    Bind(handle, "curl_easy_init", library.easy_init, missing);
    Bind(handle, "curl_easy_setopt", library.easy_setopt, missing);
    Bind(handle, "curl_easy_perform", library.easy_perform, missing);
    Bind(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
    Bind(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
    Bind(handle, "curl_easy_strerror", library.easy_strerror, missing);
    if (!missing.empty()) {
      failure = "libcurl: " + missing + " not found";
    } else if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "libcurl: curl_global_init failed";
    }
  });
  if (!failure.empty()) return MakeError("无法加载 " + failure);
  return &library;
}

Result<const CryptoLibrary*> LoadCrypto() {
  static std::once_flag once;
  static CryptoLibrary library;
  static std::string failure;
  std::call_once(once, [] {
    void* handle = OpenLibrary({"libcrypto.so.3", "libcrypto.so"}, failure);
    if (handle == nullptr) return;
    std::string missing;
    Bind(handle, "EVP_MD_CTX_new", library.md_ctx_new, missing);
    Bind(handle, "EVP_MD_CTX_free", library.md_ctx_free, missing);
    Bind(handle, "EVP_DigestInit_ex", library.digest_init_ex, missing);
    Bind(handle, "EVP_DigestUpdate", library.digest_update, missing);
    Bind(handle, "EVP_DigestFinal_ex", library.digest_final_ex, missing);
    Bind(handle, "EVP_sha256", library.sha256, missing);
    if (!missing.empty()) failure = "libcrypto: " + missing + " not found";
  });
  if (!failure.empty()) return MakeError("无法加载 " + failure);
  return &library;
}

}  // namespace sequelle
