#include <algorithm>

#include "app/join_worker.h"
#include "helpers/text.h"
#include "merge/combine_run.h"
#include "merge/printer.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

void DeleteIfPresent(const std::string& path) {
  if (FileExists(path)) (void)DeleteFile(path);
}

}  // namespace

void JoinWorker::StopIfInterrupted() {
  const int signalNumber = PendingInterrupt();
  if (signalNumber == 0) return;
  console_.WriteLine("");
  console_.WriteLine("警告：运行被中断（信号 " + std::to_string(signalNumber) +
                     "），已停止。未完成的合并已清除，尚未处理的源文件保持不变。");
  throw EndOfRun{128 + signalNumber, true};
}

CombineResult JoinWorker::CombineAsync(const std::vector<std::string>& files, const std::string& target,
                                       bool allowAudioTranscode) {
  RecoveryBudget budget;
  return CombineOnce(files, target, allowAudioTranscode, budget);
}

CombineResult JoinWorker::CombineOnce(const std::vector<std::string>& files, const std::string& target,
                                      bool allowAudioTranscode, RecoveryBudget& budget) {
  StopIfInterrupted();
  const FfmpegRun run = RunFfmpeg(files, target, allowAudioTranscode);
  if (PendingInterrupt() != 0) {
    DeleteIfPresent(target);
    StopIfInterrupted();
  }
  if (run.cannotRun) return {};

  const std::string errorFile = run.errorFile.value_or("");
  const auto isReported = [&](const std::string& path) { return EqualsIgnoreCase(path, errorFile); };
  const bool reportedInList = std::any_of(files.begin(), files.end(), isReported);

  // A reported file that is in no entry of the list (ffmpeg wrote it back differently) would
  // make the same run again and again: one more try, then the merge fails.
  if (!errorFile.empty() && !reportedInList && (IgnoreError || (AutoFix && run.errorCode == kMoovAtomNotFound))) {
    if (budget.unmatchedRetries >= 1) {
      console_.WriteLine("错误：ffmpeg 报告的文件不在合并列表中：" + errorFile);
      DeleteIfPresent(target);
      return {};
    }
    ++budget.unmatchedRetries;
  }

  // Skip: merge again without the file that could not be opened.
  if (!errorFile.empty() && IgnoreError) {
    console_.WriteLine("警告：将跳过错误文件 " + errorFile + " 并尝试继续合并。");
    std::vector<std::string> remaining;
    std::vector<std::string> skipped;
    for (const std::string& path : files) (isReported(path) ? skipped : remaining).push_back(path);
    CombineResult result = CombineOnce(remaining, target, allowAudioTranscode, budget);
    result.leftOut.insert(result.leftOut.begin(), skipped.begin(), skipped.end());
    return result;
  }

  // Repair: merge again with a rebuilt copy of the file whose moov atom is missing.
  if (AutoFix && run.errorCode == kMoovAtomNotFound) {
    const bool isOurCopy = std::any_of(budget.repairedCopies.begin(), budget.repairedCopies.end(), isReported);
    if (!isOurCopy) {
      Untrunc::OnAtomMoovNotFound(files, errorFile, console_);
      console_.WriteLine("提示：尝试自动修复错误文件 " + errorFile + " 。");
      const RepairResult repair = Untrunc::TryUntruncVideoFileAsync(errorFile, console_);
      if (PendingInterrupt() != 0) {
        if (repair.repairedFile && !repair.repairedFile->empty()) (void)DeleteFile(*repair.repairedFile);
        StopIfInterrupted();
      }
      if (repair.repairedFile && !repair.repairedFile->empty()) {
        const std::string& repaired = *repair.repairedFile;
        std::vector<std::string> replaced = files;
        std::replace_if(replaced.begin(), replaced.end(), isReported, repaired);
        budget.repairedCopies.push_back(repaired);
        console_.WriteLine("提示：使用自动修复文件 " + repaired + " 替换原文件进行重新合并。");
        CombineResult result;
        try {
          result = CombineOnce(replaced, target, allowAudioTranscode, budget);
        } catch (...) {
          (void)DeleteFile(repaired);
          throw;
        }
        (void)DeleteFile(repaired);
        return result;
      }
      console_.WriteLine("错误：修复失败（" + repair.error.value_or("") + "）");
      return {};
    }
    // The repaired copy itself cannot be read: untrunc did not help; judged as a failure below.
  }

  // A run that reported an error is never a success, whatever ffmpeg's exit code: ffmpeg
  // stops reading at a file it cannot open and still finishes the output with exit code 0.
  const std::optional<std::int64_t> length = FileLength(target);
  if (run.exitCode == 0 && errorFile.empty() && length && *length > 0) return {true, {}};

  DeleteIfPresent(target);
  if (run.codecUnsupported && !TranscodeAudio) {
    console_.WriteLine("警告：检测到编码错误，尝试强制转码音频！");
    TranscodeAudio = true;
    return CombineOnce(files, target, allowAudioTranscode, budget);
  }
  return {};
}

}  // namespace sequelle
