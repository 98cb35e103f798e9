#include "merge/recovery.h"

#include <algorithm>

#include "merge/interruption.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace sequelle {
namespace {

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& entry) { return SamePath(entry, path); });
}

class Recovery {
 public:
  Recovery(const std::string& target, bool allowAudioTranscode, const RecoveryRules& rules, bool& transcodeAudio,
           Console& console, const RecoveryHooks& hooks)
      : target_(target),
        allowAudioTranscode_(allowAudioTranscode),
        rules_(rules),
        transcodeAudio_(transcodeAudio),
        console_(console),
        hooks_(hooks) {}

  CombineResult Combine(const std::vector<std::string>& files);

 private:
  void DeleteTarget() {
    if (FileExists(target_)) (void)DeleteFile(target_);
  }

  const std::string& target_;
  const bool allowAudioTranscode_;
  const RecoveryRules& rules_;
  bool& transcodeAudio_;
  Console& console_;
  const RecoveryHooks& hooks_;
  // Runs made again with an unchanged list because the reported file was in no entry: one
  // such retry per merge, so that the same run cannot repeat forever.
  int unmatchedRetries_ = 0;
  // Whether this merge was made again without an input inside which a result ended early: once
  // only, so that a day with many damaged inputs cannot go on for ever.
  bool skippedBrokenInput_ = false;
  // Repaired copies made in this merge, each with its original; one of them failing again is
  // not repaired again (that would make ".fix.fix" and so on until the name is too long).
  std::vector<std::pair<std::string, std::string>> repairedCopies_;
};

CombineResult Recovery::Combine(const std::vector<std::string>& files) {
  StopIfInterrupted(console_);
  const AudioHandling audio =
      allowAudioTranscode_ && transcodeAudio_ ? AudioHandling::kTranscodeToAac : AudioHandling::kCopy;
  const FfmpegRun run = hooks_.runFfmpeg(files, audio);
  StopIfInterrupted(console_);
  if (run.cannotRun) return {};

  if (run.error) {
    const std::string& errorFile = run.error->file;
    // Names are compared as the file system reads them: byte for byte on Linux, where a.mp4 and
    // A.mp4 are two recordings; letter case ignored on Windows.
    const auto isReported = [&](const std::string& path) { return SamePath(path, errorFile); };
    const bool moovMissing = run.error->code == MergeErrorCode::kMoovAtomNotFound;
    const bool reportedInList = std::any_of(files.begin(), files.end(), isReported);

    // A reported file that is in no entry of the list (ffmpeg wrote it back differently) would
    // make the same run again and again: one more try, then the merge fails.
    if (!reportedInList && (rules_.ignoreError || (rules_.autoFix && moovMissing))) {
      if (unmatchedRetries_ >= 1) {
        console_.WriteLine("错误：ffmpeg 报告的文件不在合并列表中：" + errorFile);
        DeleteTarget();
        return {};
      }
      ++unmatchedRetries_;
    }

    // Repair: merge again with a rebuilt copy of the file whose moov atom is missing. With -ie
    // too, the repair comes first: skipping would leave a recording out that can be saved.
    const auto copyOf = std::find_if(repairedCopies_.begin(), repairedCopies_.end(),
                                     [&](const auto& copy) { return SamePath(copy.first, errorFile); });
    if (rules_.autoFix && moovMissing && copyOf == repairedCopies_.end()) {
      hooks_.chooseReference(files, errorFile);
      console_.WriteLine("提示：尝试自动修复错误文件 " + errorFile + " 。");
      const RepairResult repair = hooks_.repair(errorFile);
      // Owned from here on: the copy goes once its retry has ended, however it ends.
      const TemporaryFile copy(repair.repairedFile.value_or(""));
      StopIfInterrupted(console_);
      if (!copy.path().empty()) {
        std::vector<std::string> replaced = files;
        std::replace_if(replaced.begin(), replaced.end(), isReported, copy.path());
        repairedCopies_.emplace_back(copy.path(), errorFile);
        console_.WriteLine("提示：使用自动修复文件 " + copy.path() + " 替换原文件进行重新合并。");
        CombineResult result = Combine(replaced);
        if (result.succeeded && !Contains(result.leftOut, errorFile)) result.repaired.push_back(errorFile);
        return result;
      }
      console_.WriteLine("错误：修复失败（" + repair.error.value_or("") + "）");
      if (!rules_.ignoreError) return {};
    }

    // Skip: merge again without the file that could not be opened.
    if (rules_.ignoreError) {
      console_.WriteLine("警告：将跳过错误文件 " + errorFile + " 并尝试继续合并。");
      std::vector<std::string> remaining;
      for (const std::string& path : files) {
        if (!isReported(path)) remaining.push_back(path);
      }
      CombineResult result = Combine(remaining);
      // A repaired copy that cannot be read either leaves its original out.
      const std::string& original = copyOf != repairedCopies_.end() ? copyOf->second : errorFile;
      if (reportedInList) result.leftOut.insert(result.leftOut.begin(), original);
      return result;
    }
  }

  // A run that reported an error is never a success, whatever ffmpeg's exit code: ffmpeg
  // stops reading at a file it cannot open and still finishes the output with exit code 0.
  // Neither is a run that could not write its output, nor one whose output does not hold what
  // went in.
  const std::optional<std::int64_t> length = FileLength(target_);
  if (run.exitCode == 0 && !run.error && !run.outputWriteFailed && length && *length > 0) {
    const std::optional<MergeFlaw> flaw = hooks_.verify ? hooks_.verify(files, audio) : std::nullopt;
    if (!flaw) return {true, {}, {}};
    // A damaged packet inside one input (ffmpeg names no file for it) ends the merge there:
    // every later input is missing too. Without that input, the rest of the day merges.
    const std::string& broken = flaw->endsInside;
    const auto copyOf = std::find_if(repairedCopies_.begin(), repairedCopies_.end(),
                                     [&](const auto& copy) { return SamePath(copy.first, broken); });
    const std::string original = copyOf != repairedCopies_.end() ? copyOf->second : broken;
    const bool canSkip = !broken.empty() && files.size() > 1;
    std::string line = "警告：合并结果校验失败：" + flaw->text;
    if (!broken.empty()) line += "；合并在此文件中中断：" + original;
    if (canSkip && !rules_.ignoreError) line += "（使用 -ie 可跳过此文件，合并其余的文件）";
    console_.WriteLine(line);
    if (canSkip && rules_.ignoreError && !skippedBrokenInput_) {
      skippedBrokenInput_ = true;
      DeleteTarget();
      console_.WriteLine("警告：将跳过 " + original + " 并重新合并其余的文件。");
      std::vector<std::string> remaining;
      for (const std::string& path : files) {
        if (!SamePath(path, broken)) remaining.push_back(path);
      }
      CombineResult result = Combine(remaining);
      result.leftOut.insert(result.leftOut.begin(), original);
      return result;
    }
  } else if (run.error) {
    // Neither rule applied (or the repair failed): say what would merge the rest.
    const bool moovMissing = run.error->code == MergeErrorCode::kMoovAtomNotFound;
    console_.WriteLine("警告：无法读取 " + run.error->file + "，本次合并失败；使用 -ie 可跳过此文件，合并其余的文件" +
                       (moovMissing && !rules_.autoFix ? "，或使用 -fix 尝试修复它" : ""));
  }

  DeleteTarget();
  // No retry on a full disk: it stays full, and the driver stops writing to it.
  if (run.outOfSpace) {
    CombineResult failed;
    failed.outOfSpace = true;
    return failed;
  }
  if (run.codecUnsupported && !transcodeAudio_) {
    console_.WriteLine("警告：检测到编码错误，尝试强制转码音频！");
    transcodeAudio_ = true;
    return Combine(files);
  }
  return {};
}

}  // namespace

CombineResult CombineWithRecovery(const std::vector<std::string>& files, const std::string& target,
                                  bool allowAudioTranscode, const RecoveryRules& rules, bool& transcodeAudio,
                                  Console& console, const RecoveryHooks& hooks) {
  Recovery recovery(target, allowAudioTranscode, rules, transcodeAudio, console, hooks);
  return recovery.Combine(files);
}

}  // namespace sequelle
