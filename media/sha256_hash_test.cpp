/*
 * Checks the SHA-256 code against published digests and against libavutil. Both tests run each
 * message through the default code and the portable code, which are the same where the processor
 * has no SHA instructions. The second test also feeds the data in pieces, to exercise the bytes
 * Update holds back between calls.
 */
#include "media/sha256_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "media/libav_loader.h"

namespace sequelle {
namespace {

// FIPS 180-2's examples and the empty message, through the code this processor runs and
// through the portable code.
TEST(Sha256Hash, GivesTheKnownDigests) {
  // The third message is 56 bytes long, the shortest whose padding needs a second block. The
  // million bytes are exactly 15625 blocks, so the padding forms a block of its own.
  const struct {
    std::string message;
    std::string digest;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message.substr(0, 10));
    EXPECT_EQ(row.digest, Sha256Hex(HashSha256(row.message)));
    EXPECT_EQ(row.digest, Sha256Hex(HashSha256Portably(row.message)));
  }
}

// Every length around the block and padding boundaries, given whole and in uneven pieces, as
// libavutil's SHA-256 hashes it.
TEST(Sha256Hash, AgreesWithLibavutilOnEveryLengthAndSplit) {
  const Result<const LibavLibrary*> loaded = LoadLibav();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  const LibavLibrary& av = *loaded.value();
  // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 random(7);
  std::string data(300 + 128 * 1024, '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  // 131072 is a whole number of blocks; the full data, 300 bytes longer, leaves 44 bytes over.
  lengths.push_back(128 * 1024);
  lengths.push_back(data.size());
  for (const size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string_view message(data.data(), length);
    AVSHA* context = av.sha_alloc();
    ASSERT_NE(nullptr, context);
    ASSERT_EQ(0, av.sha_init(context, 256));
    av.sha_update(context, reinterpret_cast<const uint8_t*>(message.data()), message.size());
    Sha256Digest expected{};
    av.sha_final(context, expected.data());
    av.free(context);

    EXPECT_EQ(Sha256Hex(expected), Sha256Hex(HashSha256(message)));
    EXPECT_EQ(Sha256Hex(expected), Sha256Hex(HashSha256Portably(message)));
    Sha256 pieces;
    // Steps run 1, 4, 13, 40, 24, 73 and so on, between 1 and 97, so the loop always advances. The
    // fifth piece completes the block that 58 bytes had begun and leaves 18 pending; substr cuts
    // the last piece at the end.
    for (size_t at = 0, step = 1; at < length; at += step, step = step * 3 % 97 + 1) {
      pieces.Update(message.substr(at, step));
    }
    EXPECT_EQ(Sha256Hex(expected), Sha256Hex(pieces.Finish()));
  }
}

}  // namespace
}  // namespace sequelle
