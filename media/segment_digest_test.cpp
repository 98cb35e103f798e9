/*
 * Checks SegmentDigest on temporary files whose sizes and changed bytes sit on the edges of the 64
 * KiB head and tail. Pattern supplies the contents, and DigestOf turns a failed digest into a test
 * failure plus an empty string. Expected values come either from sha256sum run on the host over
 * the same bytes or from fixed digests. The failure test calls SegmentDigest directly, since it
 * needs the error text.
 */
#include "media/segment_digest.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace sequelle {
namespace {

using testing::HostPath;
using testing::TempFolder;

// Bytes that do not repeat with a period of 64 KiB, so a head and a tail swapped or taken at a
// shifted place give another digest.
std::string Pattern(std::size_t size) {
  // The term 7 * i alone repeats every 256 bytes; i / 251 breaks that. Byte 0 is 0, but byte 65536
  // is 5: 7 * 65536 is 0 modulo 256, and 65536 / 251 = 261 leaves 5.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The command's output is piped, so a command made of several parts must come grouped in braces to
// be hashed as one stream.
std::string Sha256Of(const std::string& shellCommand) {
  const testing::RunResult run = testing::RunHost({"bash", "-c", shellCommand + " | sha256sum"});
  EXPECT_EQ(0, run.exitCode) << run.output;
  return run.output.substr(0, 64);
}

std::string DigestOf(const std::string& path) {
  Result<std::string> digest = SegmentDigest(path);
  EXPECT_TRUE(digest.ok()) << digest.error().text;
  // A failed digest gives "", which no expected digest equals, so the caller's comparison fails
  // too instead of reading a missing value.
  return digest ? digest.value() : "";
}

TEST(SegmentDigest, HashesTheHeadAndTheTailOrTheWholeOfASmallFile) {
  if (!testing::HaveHost() || testing::RunHost({"sha256sum", "--version"}).exitCode != 0) {
    GTEST_SKIP() << "sha256sum is needed for the expected digests";
  }
  TempFolder folder;
  // At 131072 bytes head and tail meet exactly and the whole file is hashed; at 131073 the single
  // byte at 65536 drops out. At 65537 the two parts would overlap, so this size shows that no byte
  // is hashed twice.
  for (const std::size_t size : {0, 1, 65535, 65536, 65537, 131071, 131072, 131073, 200000, 3 * 65536 + 7}) {
    SCOPED_TRACE(size);
    const std::string path = folder / std::to_string(size);
    testing::WriteFile(path, Pattern(size));
    const std::string expected =
        size <= 131072 ? Sha256Of("cat " + HostPath(path))
                       : Sha256Of("{ head -c 65536 " + HostPath(path) + "; tail -c 65536 " + HostPath(path) + "; }");
    EXPECT_EQ(expected, DigestOf(path));
  }
}

TEST(SegmentDigest, GivesKnownAnswersForFixedFiles) {
  // Worked out once with Python's hashlib over the same bytes.
  TempFolder folder;
  const struct {
    std::size_t size;
    const char* digest;
  } rows[] = {
      {100000, "6b4e3f3d1dee15db72c519f5962bad253dfc7d4183d7e30e656259ce1eeab007"},
      {200000, "ac5a3f4bf48b232ba3d57dbf0c66e0bb67e40a3ee276437feef4d78d259507b0"},
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  // 100000 takes the whole-file path, 200000 the head-and-tail path. The same name is written
  // again for each row, so each write has to replace the former contents.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    testing::WriteFile(folder / "f", Pattern(row.size));
    EXPECT_EQ(row.digest, DigestOf(folder / "f"));
  }
}

TEST(SegmentDigest, SeesTheHeadAndTheTailButNotTheMiddleOfALargeFile) {
  TempFolder folder;
  const std::string original = Pattern(300000);
  testing::WriteFile(folder / "f", original);
  const std::string digest = DigestOf(folder / "f");
  // For 300000 bytes the tail starts at 234464. The rows pair the last byte inside each part with
  // its neighbour just outside.
  const struct {
    std::size_t at;
    bool seen;
  } rows[] = {{0, true},       {65535, true},           {65536, false},
              {150000, false}, {300000 - 65537, false}, {300000 - 65536, true},
              {299999, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at);
    // Each row starts again from the original, so exactly one bit differs from the file behind
    // `digest`.
    std::string changed = original;
    changed[row.at] = static_cast<char>(changed[row.at] ^ 0x01);
    testing::WriteFile(folder / "f", changed);
    EXPECT_EQ(row.seen, DigestOf(folder / "f") != digest);
  }
}

TEST(SegmentDigest, FailsNamingTheFileThatCannotBeRead) {
  TempFolder folder;
  const struct {
    std::string path;
    std::string reason;
  } rows[] = {
      {folder / "gone.mp4", testing::SystemText(testing::SystemError::kNoSuchFile)},
      {folder.path(), testing::SystemText(testing::SystemError::kIsAFolder)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const Result<std::string> digest = SegmentDigest(row.path);
    ASSERT_FALSE(digest.ok()) << digest.value();
    EXPECT_EQ(row.path + "：" + row.reason, digest.error().text);
  }
}

}  // namespace
}  // namespace sequelle
