// SHA-256 with OpenSSL's libcrypto, which is loaded on first use: only a segment's digest and a
// downloaded package need it, and loading it (with what it pulls in) at start would cost every
// run of the tool.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "helpers/result.h"

namespace sequelle {

// Hashes data given in pieces.
class Sha256 {
 public:
  // A new hash; an error when libcrypto cannot be loaded.
  static Result<Sha256> Start();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Result<void> Update(std::string_view bytes);
  // The digest of everything given, as 64 lower-case hex digits; the hash is spent after it.
  Result<std::string> FinishHex();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sequelle
