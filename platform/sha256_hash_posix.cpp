/*
 * Computes SHA-256 through libcrypto functions looked up at run time, so the OpenSSL header serves
 * for types and constants only. Start takes the function table from LoadCrypto and sets up a
 * context for the new hash, Update feeds that context, and FinishHex turns its digest into text.
 * The table is shared by every hash, the context by none. The order is Start, then Update as often
 * as needed, then FinishHex once.
 */
#include "platform/sha256_hash.h"

#include <openssl/evp.h>

#include <mutex>

#include "platform/shared_library.h"

namespace sequelle {
namespace {

struct CryptoLibrary {
  EVP_MD_CTX* (*md_ctx_new)();
  void (*md_ctx_free)(EVP_MD_CTX* context);
  int (*digest_init_ex)(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
  int (*digest_update)(EVP_MD_CTX* context, const void* data, size_t count);
  int (*digest_final_ex)(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size);
  const EVP_MD* (*sha256)();
};

// The library, loaded once; it stays loaded until the process ends.
Result<const CryptoLibrary*> LoadCrypto() {
  static std::once_flag once;
  static CryptoLibrary library;
  static std::string failure;
  // Threads that arrive during the first load wait here until it is done, then read the same
  // outcome; a failed load is not tried again.
  std::call_once(once, [] {
    void* handle = OpenSharedLibrary({"libcrypto.so.3", "libcrypto.so"}, failure);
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

}  // namespace

struct Sha256::State {
  const CryptoLibrary* crypto = nullptr;
  EVP_MD_CTX* context = nullptr;
  ~State() {
    // The context is null when md_ctx_new failed; otherwise this also frees it when Start gives up
    // after creating it.
    if (context != nullptr) crypto->md_ctx_free(context);
  }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// These are defaulted here, not in the header, because unique_ptr can delete a State only where
// the type is complete.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::Start() {
  const Result<const CryptoLibrary*> loaded = LoadCrypto();
  if (!loaded) return loaded.error();
  auto state = std::make_unique<State>();
  state->crypto = loaded.value();
  state->context = state->crypto->md_ctx_new();
  if (state->context == nullptr ||
      state->crypto->digest_init_ex(state->context, state->crypto->sha256(), nullptr) != 1) {
    return MakeError("SHA-256 unavailable");
  }
  return Sha256(std::move(state));
}

Result<void> Sha256::Update(std::string_view bytes) {
  if (state_->crypto->digest_update(state_->context, bytes.data(), bytes.size()) != 1) {
    return MakeError("SHA-256 update failed");
  }
  return {};
}

Result<std::string> Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (state_->crypto->digest_final_ex(state_->context, digest, &length) != 1) return MakeError("SHA-256 final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xBA gives 11 and 10, so "ba"; 32 bytes give 64 digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace sequelle
