/*
 * Passes the worker's merge and clean-up calls to a temporary DayJob that works on the run's own
 * console, catalog and report. The merge then bundles settings and catalog into a context for the
 * namespace-level CombineAsync.
 */
#include "join/join_worker.h"

#include "join/day_job.h"
#include "merge/combine.h"

namespace sequelle {

CombineResult JoinWorker::CombineAsync(const std::vector<std::string>& files, const std::string& target,
                                       bool allowAudioTranscode,
                                       std::function<RecordForFfmpeg(const std::vector<std::string>& files)> recordOf,
                                       std::optional<RecoveryRules> rules) {
  return DayJob(*this, console_, catalog_, report_, TranscodeAudio)
      .CombineAsync(files, target, allowAudioTranscode, std::move(recordOf), rules);
}

CombineResult DayJob::CombineAsync(const std::vector<std::string>& files, const std::string& target,
                                   bool allowAudioTranscode,
                                   std::function<RecordForFfmpeg(const std::vector<std::string>& files)> recordOf,
                                   std::optional<RecoveryRules> rules) {
  const MergeContext context{JoinWorker::FfmpegCmd(),
                             run_.OutputType,
                             run_.Verbose,
                             rules.value_or(RecoveryRules{run_.IgnoreError, run_.AutoFix}),
                             transcodeAudio_,
                             console_,
                             &catalog_,
                             std::move(recordOf)};
  // Qualified, because the plain name would find this member, whose parameters do not fit.
  return sequelle::CombineAsync(context, files, target, allowAudioTranscode);
}

void JoinWorker::CleanUpPendingFile(bool force) {
  // The list of held-back files belongs to the worker, so a new DayJob still finds what earlier
  // ones added.
  DayJob(*this, console_, catalog_, report_, TranscodeAudio).CleanUpPendingFile(force);
}

// Without the qualifier this would call itself without end.
bool JoinWorker::TestPermission(const std::string& path) { return sequelle::TestPermission(path); }

}  // namespace sequelle
