/*
 * Passes merges and write tests on to the free functions of the same names, giving each merge this
 * worker's settings, console and catalog.
 */
#include "join/join_worker.h"

#include "merge/combine.h"

namespace sequelle {

CombineResult JoinWorker::CombineAsync(const std::vector<std::string>& files, const std::string& target,
                                       bool allowAudioTranscode,
                                       std::function<RecordForFfmpeg(const std::vector<std::string>& files)> recordOf,
                                       std::optional<RecoveryRules> rules) {
  // Filled by position, so the order here must follow the fields of MergeContext.
  const MergeContext context{FfmpegCmd(),    OutputType, Verbose,   rules.value_or(RecoveryRules{IgnoreError, AutoFix}),
                             TranscodeAudio, console_,   &catalog_, std::move(recordOf)};
  return sequelle::CombineAsync(context, files, target, allowAudioTranscode);
}

// Without the qualifier the name would find this member, which would call itself endlessly.
bool JoinWorker::TestPermission(const std::string& path) { return sequelle::TestPermission(path); }

}  // namespace sequelle
