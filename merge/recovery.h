// The rules that decide, after each ffmpeg run of a merge, whether the merge is tried again:
// without a file ffmpeg could not open (-ie), with a repaired copy of a file whose moov atom is
// missing (-fix), or once per program run with the audio re-encoded to AAC. The ffmpeg run and
// the repair come in as functions, so the rules can be tried without real programs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merge/concat.h"
#include "merge/merge_error.h"
#include "merge/verify.h"
#include "platform/console.h"
#include "platform/process.h"
#include "repair/untrunc.h"

namespace sequelle {

// What one ffmpeg run of a merge leaves for the rules.
struct FfmpegRun {
  bool cannotRun = false;  // the concat list could not be written (a path with a line break)
  ExitCode exitCode = -1;
  std::optional<MergeError> error;  // the report that stopped the run, if one did
  bool codecUnsupported = false;    // a line said the container refuses a codec
  bool outputWriteFailed = false;   // a line said the output could not be written (a full disk)
  bool outOfSpace = false;          // a line said so because the disk (or the user's quota) is full
};

// The answer of one merge: whether it succeeded, which inputs a skip left out of it, and which
// went in as a repaired copy (the originals, as named in the list).
struct CombineResult {
  bool succeeded = false;
  std::vector<std::string> leftOut;
  std::vector<std::string> repaired;
  bool outOfSpace = false;  // failed because the output's disk (or quota) was full
};

struct RecoveryRules {
  bool ignoreError = false;  // -ie
  bool autoFix = false;      // -fix
};

struct RecoveryHooks {
  // One complete ffmpeg run of `files`, in order, into the merge's target.
  std::function<FfmpegRun(const std::vector<std::string>& files, AudioHandling audio)> runFfmpeg;
  // Chooses the repair reference for `file`, a segment of `files` without moov atom.
  std::function<void(const std::vector<std::string>& files, const std::string& file)> chooseReference;
  // Runs the repair of `file`; a repaired copy it delivers belongs to the caller.
  std::function<RepairResult(const std::string& file)> repair;
  // Checks a finished run's target against `files`, what went in; nothing when it holds them,
  // otherwise what does not match. Optional.
  std::function<std::optional<MergeFlaw>(const std::vector<std::string>& files, AudioHandling audio)> verify;
};

// Merges `files` into `target`, applying the rules after every run, and says whether the last
// run succeeded and which inputs were left out. `transcodeAudio` is switched on by the audio
// retry and stays on. Every repaired copy is deleted once its retry has ended. Throws EndOfRun
// when the run is interrupted (the target is left to its owner).
CombineResult CombineWithRecovery(const std::vector<std::string>& files, const std::string& target,
                                  bool allowAudioTranscode, const RecoveryRules& rules, bool& transcodeAudio,
                                  Console& console, const RecoveryHooks& hooks);

}  // namespace sequelle
