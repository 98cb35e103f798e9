// The order of the file operations that keep a day safe through a power cut, read from the
// system calls the tool makes (strace), with a scripted stand-in ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

class Durability : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveProgram("strace")) GTEST_SKIP() << "strace is needed";
    if (RunProgram({"strace", "-qq", "-o", "/dev/null", "true"}).exitCode != 0) {
      GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
    }
  }
  // Runs the tool (-o out ARGS... rec) under strace and returns its flushes, renames and
  // deletions in order, one call a line.
  std::vector<std::string> TraceFileCalls(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"strace",   "-f",
                                     "-qq",      "-y",
                                     "-e",       "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat",
                                     "-o",       scratch_ / "trace",
                                     ToolPath(), "-o",
                                     Out()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Rec());
    // LeakSanitizer cannot run under ptrace: in a sanitized build the traced tool runs without it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ScopedEnv noLeakCheck("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    const RunResult run = RunProgram(argv);
    EXPECT_EQ(0, run.exitCode) << run.output;
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(scratch_ / "trace"));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" = 0") != std::string::npos) calls.push_back(line);
    }
    return calls;
  }
  // The position of the first call that holds every one of `parts`; calls.size() when none does.
  static size_t Find(const std::vector<std::string>& calls, const std::vector<std::string>& parts, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i) {
      bool all = true;
      for (const std::string& part : parts) all = all && calls[i].find(part) != std::string::npos;
      if (all) return i;
    }
    return calls.size();
  }
  static std::string Dump(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls) text += call + "\n";
    return text;
  }
  FakeFfmpeg ffmpeg_{scratch_};
};

TEST_F(Durability, AnAppendFlushesTheJoinedFileThenRenamesItOverTheDayFileInOneStep) {
  const std::string day = Out("2024-07/18.mkv");
  WriteFile(day, "the old day");
  TextSegment("20240718080000");
  const std::vector<std::string> calls = TraceFileCalls({});
  const size_t flushed = Find(calls, {"fsync(", "<" + day + ".tmp.swp>"});
  const size_t renamed = Find(calls, {"rename", "\"" + day + ".tmp.swp\"", "\"" + day + "\""});
  const size_t folderFlushed = Find(calls, {"fsync(", "<" + Out("2024-07") + ">"}, renamed);
  ASSERT_LT(renamed, calls.size()) << Dump(calls);
  EXPECT_LT(flushed, renamed) << Dump(calls);
  EXPECT_LT(folderFlushed, calls.size()) << Dump(calls);
  EXPECT_EQ(calls.size(), Find(calls, {"unlink", "\"" + day + "\""})) << "the day file was deleted\n" << Dump(calls);
  EXPECT_EQ(std::string::npos, calls[renamed].find("RENAME_NOREPLACE")) << calls[renamed];
}

TEST_F(Durability, TheDayFileAndItsFolderAreFlushedBeforeTheFirstSourceIsDeleted) {
  const std::string a = TextSegment("20240718080000");
  TextSegment("20240718081000");
  const std::string day = Out("2024-07/18.mkv");
  const std::vector<std::string> calls = TraceFileCalls({"-d"});
  const size_t flushed = Find(calls, {"fsync(", "<" + day + ".tmp>"});
  const size_t renamed = Find(calls, {"rename", "\"" + day + ".tmp\"", "\"" + day + "\""});
  const size_t folderFlushed = Find(calls, {"fsync(", "<" + Out("2024-07") + ">"}, renamed);
  const size_t firstDeleted = Find(calls, {"unlink", "\"" + Rec("")});
  ASSERT_LT(firstDeleted, calls.size()) << Dump(calls);
  EXPECT_EQ(firstDeleted, Find(calls, {"unlink", "\"" + a + "\""})) << Dump(calls);
  EXPECT_LT(flushed, renamed) << Dump(calls);
  EXPECT_LT(renamed, folderFlushed) << Dump(calls);
  EXPECT_LT(folderFlushed, firstDeleted) << Dump(calls);
}

TEST_F(Durability, WithoutDeleteTheMergedFileIsFlushedBeforeItGetsItsName) {
  TextSegment("20240718080000");
  const std::string day = Out("2024-07/18.mkv");
  const std::vector<std::string> calls = TraceFileCalls({});
  const size_t renamed = Find(calls, {"rename", "\"" + day + ".tmp\"", "\"" + day + "\""});
  ASSERT_LT(renamed, calls.size()) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + day + ".tmp>"}), renamed) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + Out("2024-07") + ">"}, renamed), calls.size()) << Dump(calls);
}

TEST_F(Durability, ADayFileThatAlreadyHoldsASourceIsFlushedBeforeTheSourceIsDeleted) {
  if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg is needed for a day file that carries its record";
  // A run put the day file in place and stopped before it retired the source (killed, or the
  // source could not be renamed); the day file may not have reached the disk.
  ffmpeg_.SetBehaviour("exec /usr/bin/ffmpeg \"$@\"\n");
  const std::string source = MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")})[0];
  ASSERT_EQ(0, Tool({}).exitCode);
  std::filesystem::rename(FsPath(source + ".old"), FsPath(source));
  const std::string day = Out("2024-07/18.mkv");
  const std::vector<std::string> calls = TraceFileCalls({"-d"});
  const size_t deleted = Find(calls, {"unlink", "\"" + source + "\""});
  ASSERT_LT(deleted, calls.size()) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + day + ">"}), deleted) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + Out("2024-07") + ">"}), deleted) << Dump(calls);
}

}  // namespace
}  // namespace sequelle::testing
