// What one ffmpeg run of a merge leaves for the outcome rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "merge/merge_run_state.h"
#include "platform/process.h"

namespace sequelle {

struct FfmpegRun {
  bool cannotRun = false;  // the list could not be written (a path with a line break)
  ExitCode exitCode = -1;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorFile;
  bool codecUnsupported = false;
};

// What the retries of one merge have used up, so that none of them can repeat forever.
struct RecoveryBudget {
  // Runs made again with an unchanged list because the reported file was in no entry.
  int unmatchedRetries = 0;
  // Repaired copies made in this merge; one of them failing again is not repaired again.
  std::vector<std::string> repairedCopies;
};

// One stream reader: hands every line to the run's queue until the stream ends or an empty
// line comes, and keeps draining the stream after that.
void HandleStreamAsync(PipeReader& stream, MergeRunState& state);

}  // namespace sequelle
