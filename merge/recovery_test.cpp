/*
 * Plays scripted ffmpeg runs to `CombineWithRecovery`, without real programs, and checks how it
 * decides to retry, repair, skip or give up. Each table row holds the settings, one reply per
 * expected run and the expected outcome. The hooks replay the replies in order, record what they
 * were given and write small real files, so that the target and the repaired copy can be looked
 * for on disk afterwards. The `verify` hook stays unset, so success here rests on the run's report
 * and the target's length.
 */
#include "merge/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle {
namespace {

// Whether the file system tells names apart by letter case (Linux) or not (Windows).
const bool kCaseMatters = !SamePath("a", "A");

// What the stand-in ffmpeg does on one run.
struct Reply {
  // Setting it fails the run even when the exit code is 0 and a target was written.
  std::optional<MergeError> error;
  ExitCode exitCode = 0;
  bool writesTarget = true;  // leaves a non-empty target (also when it reports an error)
  // Leads to the audio retry only when the run failed and the transcode switch is still off.
  bool codecUnsupported = false;
  bool outOfSpace = false;  // says the disk is full
};

// The defaults are a success for `Combine`: exit code 0, no error, a non-empty target.
Reply Ok() { return {}; }
// Exit code 0 and a written target are deliberate here: only the reported error is left to fail
// the run.
Reply Fails(MergeErrorCode code, const std::string& file) { return {MergeError{code, file}, 0, true, false}; }
Reply RefusesAudio() { return {std::nullopt, 1, false, true}; }
// No target is on disk after this run, so the check of its length is what refuses an exit code of
// 0.
Reply EmptyTarget() { return {std::nullopt, 0, false, false}; }

// With -ie both codes lead to a skip; only `kMoov` makes -fix attempt a repair.
constexpr MergeErrorCode kOpen = MergeErrorCode::kFileOpenError;
constexpr MergeErrorCode kMoov = MergeErrorCode::kMoovAtomNotFound;

struct RecordedRun {
  std::vector<std::string> files;
  AudioHandling audio;
};

// Nearly all rows are filled by position, so a field added in the middle would shift their values;
// add new ones at the end, with a default. Designated initializers must follow the declaration
// order too.
struct Row {
  std::string name;
  RecoveryRules rules;
  // A run beyond the last reply fails the test; a reply left unused shows as a difference in
  // `runs`.
  std::vector<Reply> replies;  // one per ffmpeg run, in order
  std::vector<std::string> files = {"/r/A", "/r/B", "/r/C"};
  // The switch as the merge finds it; true stands for a program run whose audio retry is already
  // spent.
  bool transcodeAudio = false;
  bool allowAudioTranscode = true;
  bool repairDelivers = true;  // the repair makes a copy
  // Expected:
  std::vector<std::vector<std::string>> runs;
  bool succeeded = false;
  // In the order of the skips: the inner merge returns {C}, then the outer one puts B in front,
  // giving {B, C}.
  std::vector<std::string> leftOut = {};
  // Every file handed to the repair hook, including those whose repair failed or whose copy was
  // skipped later; `repaired` holds only what went into a successful merge.
  std::vector<std::string> repairs = {};
  std::vector<AudioHandling> audio = {};   // per run, when it matters
  std::vector<std::string> lines = {};     // each printed somewhere
  bool targetKept = false;                 // a failed repair leaves the failed run's output to the caller
  std::vector<std::string> repaired = {};  // originals that went in as a repaired copy
  bool outOfSpace = false;                 // failed on a full disk
};

class Rules : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  // Built from `folder_`, which must stay declared before it: members are initialised in
  // declaration order.
  std::string target_ = folder_ / "18.mkv.tmp";
};

TEST_F(Rules, DecideTheNextStepFromWhatFfmpegReported) {
  // A placeholder in the rows, exchanged for the real path in the reported error, the expected
  // lists and the expected lines.
  const std::string fix = "{fix}";  // the repaired copy, which the stand-in makes in the test folder
  // One row traced: with -ie and -fix, run 1 on {A, B, C} reports B, which is repaired; run 2 on
  // {A, copy, C} reports the copy, which is known as such and skipped; run 3 on {A, C} succeeds.
  // `leftOut` then names B, not the copy, and `repaired` stays empty because B is left out.
  const std::vector<Row> rows = {
      // The disk stays full: neither the audio retry nor a skip would write less.
      {.name = "a full disk fails at once, also where the audio or a file would be tried again",
       .rules = {true, false},
       .replies = {{std::nullopt, 0, true, true, true}},
       .runs = {{"/r/A", "/r/B", "/r/C"}},
       .outOfSpace = true},
      {"a clean run succeeds",
       {},
       {Ok()},
       {"/r/A", "/r/B", "/r/C"},
       false,
       true,
       true,
       {{"/r/A", "/r/B", "/r/C"}},
       true},
      {"exit 0 with an empty target fails", {}, {EmptyTarget()}, {"/r/A"}, false, true, true, {{"/r/A"}}, false},
      {"a non-zero exit fails", {}, {{std::nullopt, 1, true, false}}, {"/r/A"}, false, true, true, {{"/r/A"}}, false},
      {"a reported error fails even with exit 0 and a target",
       {},
       {Fails(kOpen, "/r/B")},
       {"/r/A", "/r/B"},
       false,
       true,
       true,
       {{"/r/A", "/r/B"}},
       false},
      {"-ie skips the unreadable file",
       {true, false},
       {Fails(kOpen, "/r/B"), Ok()},
       {"/r/A", "/r/B", "/r/C"},
       false,
       true,
       true,
       {{"/r/A", "/r/B", "/r/C"}, {"/r/A", "/r/C"}},
       true,
       {"/r/B"},
       {},
       {},
       {"警告：将跳过错误文件 /r/B 并尝试继续合并。"}},
      {"-ie remembers every skip of one merge",
       {true, false},
       {Fails(kOpen, "/r/B"), Fails(kMoov, "/r/C"), Ok()},
       {"/r/A", "/r/B", "/r/C", "/r/D"},
       false,
       true,
       true,
       {{"/r/A", "/r/B", "/r/C", "/r/D"}, {"/r/A", "/r/C", "/r/D"}, {"/r/A", "/r/D"}},
       true,
       {"/r/B", "/r/C"}},
      {"-ie and a file in no entry: one more run, then failure",
       {true, false},
       {Fails(kOpen, "/x/gone"), Fails(kOpen, "/x/gone")},
       {"/r/A"},
       false,
       true,
       true,
       {{"/r/A"}, {"/r/A"}},
       false,
       {},
       {},
       {},
       {"错误：ffmpeg 报告的文件不在合并列表中：/x/gone"}},
      {"-fix repairs a file without moov atom",
       {false, true},
       {Fails(kMoov, "/r/B"), Ok()},
       {"/r/A", "/r/B", "/r/C"},
       false,
       true,
       true,
       {{"/r/A", "/r/B", "/r/C"}, {"/r/A", fix, "/r/C"}},
       true,
       {},
       {"/r/B"},
       {},
       {"提示：尝试自动修复错误文件 /r/B 。", "提示：使用自动修复文件 {fix} 替换原文件进行重新合并。"},
       false,
       {"/r/B"}},
      {"-fix: a repaired copy that fails again is not repaired again",
       {false, true},
       {Fails(kMoov, "/r/B"), Fails(kMoov, fix)},
       {"/r/A", "/r/B", "/r/C"},
       false,
       true,
       true,
       {{"/r/A", "/r/B", "/r/C"}, {"/r/A", fix, "/r/C"}},
       false,
       {},
       {"/r/B"}},
      {"-fix: a failed repair fails the merge",
       {false, true},
       {Fails(kMoov, "/r/B")},
       {"/r/A", "/r/B"},
       false,
       true,
       false,
       {{"/r/A", "/r/B"}},
       false,
       {},
       {"/r/B"},
       {},
       {"错误：修复失败（修复进程意外退出，退出码=1）"},
       true},
      {"-fix does not repair a plain open error",
       {false, true},
       {Fails(kOpen, "/r/B")},
       {"/r/A", "/r/B"},
       false,
       true,
       true,
       {{"/r/A", "/r/B"}},
       false},
      {"-ie and -fix: a segment without moov atom is repaired first",
       {true, true},
       {Fails(kMoov, "/r/B"), Ok()},
       {"/r/A", "/r/B"},
       false,
       true,
       true,
       {{"/r/A", "/r/B"}, {"/r/A", fix}},
       true,
       {},
       {"/r/B"},
       {},
       {},
       false,
       {"/r/B"}},
      {"-ie and -fix: a failed repair falls back to the skip",
       {true, true},
       {Fails(kMoov, "/r/B"), Ok()},
       {"/r/A", "/r/B"},
       false,
       true,
       false,
       {{"/r/A", "/r/B"}, {"/r/A"}},
       true,
       {"/r/B"},
       {"/r/B"}},
      {"-ie and -fix: a repaired copy that fails again leaves its original out",
       {true, true},
       {Fails(kMoov, "/r/B"), Fails(kMoov, fix), Ok()},
       {"/r/A", "/r/B", "/r/C"},
       false,
       true,
       true,
       {{"/r/A", "/r/B", "/r/C"}, {"/r/A", fix, "/r/C"}, {"/r/A", "/r/C"}},
       true,
       {"/r/B"},
       {"/r/B"}},
      // Two recordings on Linux; on Windows (NTFS) one name, so the skip leaves out all three.
      {"-ie: names that differ in letter case are as many files as the file system says",
       {true, false},
       {Fails(kOpen, "/r/a/X.mp4"), Ok()},
       {"/r/a/X.mp4", "/r/A/X.mp4", "/r/a/x.MP4"},
       false,
       true,
       true,
       {{"/r/a/X.mp4", "/r/A/X.mp4", "/r/a/x.MP4"},
        kCaseMatters ? std::vector<std::string>{"/r/A/X.mp4", "/r/a/x.MP4"} : std::vector<std::string>{}},
       true,
       {"/r/a/X.mp4"}},
      {"a refused audio codec is retried once with AAC",
       {},
       {RefusesAudio(), Ok()},
       {"/r/A"},
       false,
       true,
       true,
       {{"/r/A"}, {"/r/A"}},
       true,
       {},
       {},
       {AudioHandling::kCopy, AudioHandling::kTranscodeToAac},
       {"警告：检测到编码错误，尝试强制转码音频！"}},
      {"the audio retry happens once per program run",
       {},
       {RefusesAudio()},
       {"/r/A"},
       true,
       true,
       true,
       {{"/r/A"}},
       false,
       {},
       {},
       {AudioHandling::kTranscodeToAac}},
      {"an append never transcodes, also after transcoding was switched on",
       {},
       {Ok()},
       {"/old", "/new"},
       true,
       false,
       true,
       {{"/old", "/new"}},
       true,
       {},
       {},
       {AudioHandling::kCopy}},
      {"an append that the container refuses retries with copied audio once",
       {},
       {RefusesAudio(), RefusesAudio()},
       {"/old", "/new"},
       false,
       false,
       true,
       {{"/old", "/new"}, {"/old", "/new"}},
       false,
       {},
       {},
       {AudioHandling::kCopy, AudioHandling::kCopy}},
  };
  for (const Row& row : rows) {
    // All rows share one test, so a failure needs the row's name to be found.
    SCOPED_TRACE(row.name);
    std::remove(target_.c_str());
    std::vector<RecordedRun> runs;
    std::vector<std::string> repairs;
    const std::string copy = folder_ / "B.fix";
    RecoveryHooks hooks;
    hooks.runFfmpeg = [&](const std::vector<std::string>& files, AudioHandling audio) {
      runs.push_back({files, audio});
      FfmpegRun run;
      // The run returned here has exit code -1 and no error, which ends the merge instead of
      // inviting another retry.
      if (runs.size() > row.replies.size()) {
        ADD_FAILURE() << "an ffmpeg run more than expected";
        return run;
      }
      // The current run is already recorded, so the first one reads reply 0.
      const Reply& reply = row.replies[runs.size() - 1];
      std::remove(target_.c_str());  // as the write probe does
      if (reply.writesTarget) testing::WriteFile(target_, "merged");
      run.exitCode = reply.exitCode;
      run.error = reply.error;
      // `Combine` must find the reported path in its list; the bare placeholder would count as a
      // file in no entry.
      if (run.error && run.error->file == fix) run.error->file = copy;
      run.codecUnsupported = reply.codecUnsupported;
      // A full disk sets both flags: the failed write keeps exit code 0 with a target from passing
      // as success, and the other rules out a retry.
      run.outputWriteFailed = reply.outOfSpace;
      run.outOfSpace = reply.outOfSpace;
      return run;
    };
    // Must be set although it does nothing: `Combine` calls it before a repair, and calling an
    // empty `std::function` throws.
    hooks.chooseReference = [](const std::vector<std::string>&, const std::string&) {};
    hooks.repair = [&](const std::string& file) -> RepairResult {
      repairs.push_back(file);
      if (!row.repairDelivers) return {std::string(), "修复进程意外退出，退出码=1"};
      // A real file, so that the later check can tell whether the copy was deleted.
      testing::WriteFile(copy, "repaired");
      return {copy, std::nullopt};
    };
    auto expected = row.runs;
    for (auto& list : expected) std::replace(list.begin(), list.end(), fix, copy);

    // A copy for each row, because the audio retry switches it on through the reference.
    bool transcodeAudio = row.transcodeAudio;
    CapturingConsole console;
    const CombineResult result =
        CombineWithRecovery(row.files, target_, row.allowAudioTranscode, row.rules, transcodeAudio, console, hooks);
    std::vector<std::vector<std::string>> lists;
    for (const RecordedRun& run : runs) lists.push_back(run.files);
    EXPECT_EQ(expected, lists);
    EXPECT_EQ(row.succeeded, result.succeeded);
    EXPECT_EQ(row.leftOut, result.leftOut);
    EXPECT_EQ(row.repaired, result.repaired);
    EXPECT_EQ(row.outOfSpace, result.outOfSpace);
    EXPECT_EQ(row.repairs, repairs);
    // Other failures delete the target, even one the last run wrote; a failed repair without -ie
    // returns before that deletion.
    EXPECT_EQ(row.succeeded || row.targetKept, testing::Exists(target_));
    EXPECT_FALSE(testing::Exists(copy)) << "a repaired copy outlives its retry";
    // Bounded by both lengths: a missing run is reported by the comparison of the lists, and an
    // empty `audio` checks nothing.
    for (size_t i = 0; i < row.audio.size() && i < runs.size(); ++i) EXPECT_EQ(row.audio[i], runs[i].audio) << i;
    for (std::string line : row.lines) {
      if (const size_t at = line.find(fix); at != std::string::npos) line.replace(at, fix.size(), copy);
      // The added line break makes the match reach the end of a printed line, so text after the
      // expected words fails it.
      EXPECT_NE(std::string::npos, console.Text().find(line + "\n")) << line << "\n" << console.Text();
    }
  }
}

}  // namespace
}  // namespace sequelle
