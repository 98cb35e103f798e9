// SHA-256 with Windows' CNG (bcrypt.dll), which every supported Windows has: nothing to load
// by hand, unlike libcrypto on Linux.
#include "platform/sha256_hash.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace sequelle {
namespace {

struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { ::BCryptDestroyHash(hash); }
};
// The handles are pointers to opaque types, so unique_ptr holds them as they are.
using AlgorithmHandle = std::unique_ptr<void, AlgorithmCloser>;
using HashHandle = std::unique_ptr<void, HashDestroyer>;

constexpr ULONG kDigestBytes = 32;

// "BCryptHashData: NTSTATUS 0xC0000008": CNG reports NTSTATUS codes, which FormatMessage's
// system table does not describe; the code is what a search finds.
std::string DescribeStatus(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(call) + ": NTSTATUS " + code;
}

}  // namespace

struct Sha256::State {
  // The hash keeps a reference to its provider, so the provider is declared first and closed
  // last.
  AlgorithmHandle algorithm;
  HashHandle hash;
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::Start() {
  auto state = std::make_unique<State>();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (const NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
      !BCRYPT_SUCCESS(status)) {
    return MakeError(DescribeStatus("BCryptOpenAlgorithmProvider", status));
  }
  state->algorithm.reset(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // No hash object buffer given: CNG allocates and frees it with the hash (Windows 7 and later).
  if (const NTSTATUS status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
      !BCRYPT_SUCCESS(status)) {
    return MakeError(DescribeStatus("BCryptCreateHash", status));
  }
  state->hash.reset(hash);
  return Sha256(std::move(state));
}

Result<void> Sha256::Update(std::string_view bytes) {
  // BCryptHashData takes a ULONG count, 32 bits wide on Windows.
  constexpr size_t kLargestPiece = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const size_t piece = std::min(bytes.size(), kLargestPiece);
    // The input is only read; the parameter lacks const for historical reasons.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (const NTSTATUS status = ::BCryptHashData(state_->hash.get(), data, static_cast<ULONG>(piece), 0);
        !BCRYPT_SUCCESS(status)) {
      return MakeError(DescribeStatus("BCryptHashData", status));
    }
    bytes.remove_prefix(piece);
  }
  return {};
}

Result<std::string> Sha256::FinishHex() {
  UCHAR digest[kDigestBytes];
  if (const NTSTATUS status = ::BCryptFinishHash(state_->hash.get(), digest, kDigestBytes, 0);
      !BCRYPT_SUCCESS(status)) {
    return MakeError(DescribeStatus("BCryptFinishHash", status));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * kDigestBytes);
  for (const UCHAR byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace sequelle
