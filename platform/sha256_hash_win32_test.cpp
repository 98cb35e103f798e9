#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/sha256_hash.h"

namespace sequelle {
namespace {

// The digest of `data` given in pieces of `piece` bytes (all at once for 0).
std::string DigestInPieces(std::string_view data, size_t piece) {
  Result<Sha256> hash = Sha256::Start();
  EXPECT_TRUE(hash.ok()) << hash.error().text;
  if (!hash) return "";
  if (piece == 0) piece = data.size() + 1;
  for (size_t done = 0; done < data.size(); done += piece) {
    const Result<void> updated = hash.value().Update(data.substr(done, piece));
    EXPECT_TRUE(updated.ok()) << updated.error().text;
  }
  const Result<std::string> hex = hash.value().FinishHex();
  EXPECT_TRUE(hex.ok()) << hex.error().text;
  return hex ? hex.value() : "";
}

// FIPS 180-2's examples, each whole and in pieces that do and do not line up with SHA-256's
// 64-byte blocks: the pieces must make the same digest as the whole.
TEST(Sha256Win32, KnownAnswersWholeAndInPieces) {
  const std::string million(1'000'000, 'a');
  const struct {
    std::string_view name;
    std::string_view data;
    std::string_view digest;
  } rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million 'a'", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& row : rows) {
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{4099}}) {
      if (piece == 1 && row.data.size() > 1000) continue;  // a million calls add nothing here
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(row.digest, DigestInPieces(row.data, piece));
    }
  }
}

// Two hashes at once keep their own state, and a moved hash carries its state along.
TEST(Sha256Win32, HashesAreIndependentAndMovable) {
  Result<Sha256> first = Sha256::Start();
  Result<Sha256> second = Sha256::Start();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first.value().Update("ab").ok());
  ASSERT_TRUE(second.value().Update("xyz").ok());
  Sha256 moved = std::move(first).value();
  ASSERT_TRUE(moved.Update("c").ok());
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", moved.FinishHex().value());
  EXPECT_EQ("3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282", second.value().FinishHex().value());
}

}  // namespace
}  // namespace sequelle
