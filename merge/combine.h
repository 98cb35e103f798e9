// One merge: the concat list, the write probe, the ffmpeg run with its two stream readers and
// the printer, and the recovery rules that may run it again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "merge/merge_run_state.h"
#include "merge/record_transport.h"
#include "merge/recovery.h"
#include "merge/verify.h"
#include "platform/console.h"

namespace sequelle {

// The settings of the run that a merge reads, and the one it may switch on.
struct MergeContext {
  std::string ffmpegCommand;      // how ffmpeg is started, a bare name
  const std::string& outputType;  // "mkv" or "mp4"
  bool verbose;
  RecoveryRules rules;
  bool& transcodeAudio;  // switched on by the audio retry, then on for the rest of the run
  Console& console;
  // What the inputs hold; with it, each result and each repaired copy is checked before it
  // counts. Without it, ffmpeg's and untrunc's word is taken.
  MediaCatalog* catalog = nullptr;
  // The record of what the output holds, for a run of exactly these files; built again for
  // every run, since a retry may leave a file out or put a repaired copy in its place. Without
  // it, the output carries no record.
  std::function<RecordForFfmpeg(const std::vector<std::string>& files)> recordOf;
};

// Merges `files` in order into `target` with ffmpeg (concat demuxer, stream copy), retrying as
// the recovery rules say. Throws EndOfRun when the target cannot be created (status 1) or the
// run is interrupted, std::runtime_error when ffmpeg cannot be started.
CombineResult CombineAsync(const MergeContext& context, const std::vector<std::string>& files,
                           const std::string& target, bool allowAudioTranscode);

// True when a file can be created at `path`; leaves no file there.
bool TestPermission(const std::string& path);

// One stream reader: hands every line but empty ones to the run's queue until the stream ends,
// and notes the lines that say a codec was refused or the output could not be written.
void HandleStreamAsync(PipeReader& stream, MergeRunState& state);

// Stops ffmpeg, waits for it, reports and records the error.
void OnMergeError(MergeRunState& state, Console& console, const MergeError& error);

}  // namespace sequelle
