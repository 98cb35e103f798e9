/*
 * Compares the digests of small and large files in a temporary folder with known answers, and
 * expects an error for a missing file.
 */
#include "repair/sha256.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace sequelle {
namespace {

TEST(Sha256, KnownAnswers) {
  testing::TempFolder folder;
  const struct {
    std::string name;
    std::string contents;
    std::string digest;
  } rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Over 64 KiB and no multiple of the read block: the digest spans several reads.
      {"million", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The empty file ends the loop in Sha256OfFile before any Update. The million bytes are 15 full
  // blocks of 65536 and a last one of 16960.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::WriteFile(folder / row.name, row.contents);
    const Result<std::string> digest = Sha256OfFile(folder / row.name);
    // Ends the test on an error, since value() is read next.
    ASSERT_TRUE(digest.ok()) << digest.error().text;
    EXPECT_EQ(row.digest, digest.value());
  }
  EXPECT_FALSE(Sha256OfFile(folder / "missing").ok());
}

}  // namespace
}  // namespace sequelle
