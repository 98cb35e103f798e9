// The order of the file operations that keep a day safe through a power cut, read from the
// system calls the tool makes (strace; under Wine also those the Wine server makes for it), with
// a scripted stand-in ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support.h"

namespace sequelle::testing {
namespace {

// Runs the tool (the rest of the arguments) under strace and writes its flushes, renames and
// deletions to the file $1, one call a line. Under Wine the Wine server renames and deletes for
// the tool: it is traced alongside, from before the tool starts until it has ended (one test at
// a time), the two traces are put in the order of their times, and the server's paths through
// Wine's drive links are given as the host's.
constexpr char kTracer[] = R"(
trace=$1; shift
calls=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat
if [[ $1 != wine ]]; then exec strace -f -qq -y -e trace=$calls -o "$trace" "$@"; fi
exec 9>"${TMPDIR:-/tmp}/sequelle-wineserver-trace-$(id -u).lock"
flock 9
server=$(pgrep -o wineserver) || exit 125
strace -qq -ttt -y -p "$server" -e trace=$calls -o "$trace.server" 9>&- &
tracer=$!
until grep -qs "^TracerPid:[[:space:]]*$tracer\$" "/proc/$server/status"; do
  kill -0 $tracer 2>/dev/null || exit 125
  sleep 0.01
done
strace -f -qq -ttt -y -e trace=$calls -o "$trace.tool" "$@" 9>&-
status=$?
kill -INT $tracer
wait $tracer
links=()
for link in "${WINEPREFIX:-$HOME/.wine}"/dosdevices/?:; do
  target=$(readlink -f "$link") && links+=(-e "s|$link/|${target%/}/|g")
done
# A traced process's lines start with its id: the time comes first here.
awk '{ if ($1 !~ /\./) $1 = ""; sub(/^ /, ""); print }' "$trace.server" "$trace.tool" | sort -s -n -k1,1 |
  cut -d' ' -f2- | sed "${links[@]}" > "$trace"
exit $status)";

class Durability : public RecordingsTest {
 protected:
  void SetUp() override {
    if (!HaveHost()) GTEST_SKIP() << "the system calls are read on a Linux host";
    if (!HaveFfmpegAndFfprobe()) GTEST_SKIP() << "ffmpeg is needed for the merges";
    if (RunHost({"strace", "-qq", "-o", "/dev/null", "true"}).exitCode != 0) {
      GTEST_SKIP() << "strace is needed, and allowed to trace (ptrace)";
    }
  }
  // Runs the tool (-o out ARGS... rec) under strace and returns its flushes, renames and
  // deletions in order, one call a line; their paths are the host's (see T).
  std::vector<std::string> TraceFileCalls(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"bash", "-c", kTracer, "bash", HostPath(scratch_ / "trace")};
    for (const std::string& part : ToolOnHost()) argv.push_back(part);
    argv.insert(argv.end(), {"-o", Out()});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(Rec());
    // LeakSanitizer cannot run under ptrace: in a sanitized build the traced tool runs without it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ScopedEnv noLeakCheck("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    const RunResult run = RunHost(argv);
    EXPECT_EQ(0, run.exitCode) << run.output;
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(scratch_ / "trace"));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" = 0") != std::string::npos) calls.push_back(line);
    }
    return calls;
  }
  // A path in the test folder as the trace shows it: the host's, with its links resolved (Wine
  // reaches drive C: through one).
  std::string T(const std::string& path) {
    const std::string root = HostPath(scratch_.path());
    if (resolvedRoot_.empty()) {
      const RunResult resolved = RunHost({"readlink", "-f", root});
      EXPECT_EQ(0, resolved.exitCode) << resolved.output;
      resolvedRoot_ = resolved.output.substr(0, resolved.output.find('\n'));
    }
    const std::string hostPath = HostPath(path);
    return hostPath.starts_with(root) ? resolvedRoot_ + hostPath.substr(root.size()) : hostPath;
  }
  std::string resolvedRoot_;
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
  ShortSegment("20240718080000");
  ASSERT_EQ(0, Tool({"-d"}).exitCode);
  ShortSegment("20240718090000");
  const std::vector<std::string> calls = TraceFileCalls({});
  const size_t flushed = Find(calls, {"fsync(", "<" + T(day) + ".tmp.swp>"});
  const size_t renamed = Find(calls, {"rename", "\"" + T(day) + ".tmp.swp\"", "\"" + T(day) + "\""});
  const size_t folderFlushed = Find(calls, {"fsync(", "<" + T(Out("2024-07")) + ">"}, renamed);
  ASSERT_LT(renamed, calls.size()) << Dump(calls);
  EXPECT_LT(flushed, renamed) << Dump(calls);
  EXPECT_LT(folderFlushed, calls.size()) << Dump(calls);
  EXPECT_EQ(calls.size(), Find(calls, {"unlink", "\"" + T(day) + "\""})) << "the day file was deleted\n" << Dump(calls);
  EXPECT_EQ(std::string::npos, calls[renamed].find("RENAME_NOREPLACE")) << calls[renamed];
}

TEST_F(Durability, TheDayFileAndItsFolderAreFlushedBeforeTheFirstSourceIsDeleted) {
  const std::string a = ShortSegment("20240718080000");
  ShortSegment("20240718081000");
  const std::string day = Out("2024-07/18.mkv");
  const std::vector<std::string> calls = TraceFileCalls({"-d"});
  const size_t flushed = Find(calls, {"fsync(", "<" + T(day) + ".tmp>"});
  const size_t renamed = Find(calls, {"rename", "\"" + T(day) + ".tmp\"", "\"" + T(day) + "\""});
  const size_t folderFlushed = Find(calls, {"fsync(", "<" + T(Out("2024-07")) + ">"}, renamed);
  const size_t firstDeleted = Find(calls, {"unlink", "\"" + T(Rec(""))});
  ASSERT_LT(firstDeleted, calls.size()) << Dump(calls);
  EXPECT_EQ(firstDeleted, Find(calls, {"unlink", "\"" + T(a) + "\""})) << Dump(calls);
  EXPECT_LT(flushed, renamed) << Dump(calls);
  EXPECT_LT(renamed, folderFlushed) << Dump(calls);
  EXPECT_LT(folderFlushed, firstDeleted) << Dump(calls);
}

TEST_F(Durability, WithoutDeleteTheMergedFileIsFlushedBeforeItGetsItsName) {
  ShortSegment("20240718080000");
  const std::string day = Out("2024-07/18.mkv");
  const std::vector<std::string> calls = TraceFileCalls({});
  const size_t renamed = Find(calls, {"rename", "\"" + T(day) + ".tmp\"", "\"" + T(day) + "\""});
  ASSERT_LT(renamed, calls.size()) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + T(day) + ".tmp>"}), renamed) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + T(Out("2024-07")) + ">"}, renamed), calls.size()) << Dump(calls);
}

TEST_F(Durability, ADayFileThatAlreadyHoldsASourceIsFlushedBeforeTheSourceIsDeleted) {
  // A run put the day file in place and stopped before it retired the source (killed, or the
  // source could not be renamed); the day file may not have reached the disk.
  const std::string source = MakeSegments(Rec(), "h264-aac", {DateName("20240718080000")})[0];
  ASSERT_EQ(0, Tool({}).exitCode);
  std::filesystem::rename(FsPath(source + ".old"), FsPath(source));
  const std::string day = Out("2024-07/18.mkv");
  const std::vector<std::string> calls = TraceFileCalls({"-d"});
  const size_t deleted = Find(calls, {"unlink", "\"" + T(source) + "\""});
  ASSERT_LT(deleted, calls.size()) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + T(day) + ">"}), deleted) << Dump(calls);
  EXPECT_LT(Find(calls, {"fsync(", "<" + T(Out("2024-07")) + ">"}), deleted) << Dump(calls);
}

}  // namespace
}  // namespace sequelle::testing
