#include "merge/combine.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "helpers/text.h"
#include "merge/concat.h"
#include "merge/interruption.h"
#include "merge/line_splitter.h"
#include "merge/printer.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

// After an interrupt was passed on to ffmpeg, how long it may take to finish before it is killed.
constexpr std::chrono::seconds kInterruptGrace(5);

FfmpegRun RunFfmpeg(const MergeContext& context, const std::vector<std::string>& files, const std::string& target,
                    AudioHandling audio);

}  // namespace

void HandleStreamAsync(PipeReader& stream, MergeRunState& state) {
  LineSplitter splitter;
  bool handingOn = true;
  auto finishHandingOn = [&] {
    handingOn = false;
    if (state.OpenReaders.fetch_sub(1) == 1) state.Lines.RaiseOutputEnded();
  };
  auto onLine = [&](std::string_view bytes) {
    if (!handingOn) return;  // after an empty line the stream is drained and dropped
    if (bytes.empty()) {
      finishHandingOn();
      return;
    }
    std::string line = DecodeUtf8Lossy(bytes);
    if (line.find("codec not currently supported in container") != std::string::npos) {
      state.CodecUnsupported = true;
    }
    state.Lines.Push(std::move(line));
  };
  ReadToEnd(stream, [&](std::string_view bytes) { splitter.Feed(bytes, onLine); });
  splitter.Finish(onLine);
  if (handingOn) finishHandingOn();
}

bool TestPermission(const std::string& path) { return ProbeCreateFile(path).ok(); }

void OnMergeError(MergeRunState& state, Console& console, const MergeError& error) {
  if (state.FfmpegProcess->IsRunning()) state.FfmpegProcess->Kill();
  state.FfmpegProcess->Wait();
  console.WriteLine("警告：检测到错误 -> " + error.file + ": " + std::string(MergeErrorCodeText(error.code)));
  state.ErrorCode = error.code;
  state.ErrorFile = error.file;
}

CombineResult CombineAsync(const MergeContext& context, const std::vector<std::string>& files,
                           const std::string& target, bool allowAudioTranscode) {
  RecoveryHooks hooks;
  hooks.runFfmpeg = [&](const std::vector<std::string>& list, AudioHandling audio) {
    return RunFfmpeg(context, list, target, audio);
  };
  hooks.chooseReference = [&](const std::vector<std::string>& list, const std::string& file) {
    Untrunc::OnAtomMoovNotFound(list, file, context.console);
  };
  hooks.repair = [&](const std::string& file) { return Untrunc::TryUntruncVideoFileAsync(file, context.console); };
  return CombineWithRecovery(files, target, allowAudioTranscode, context.rules, context.transcodeAudio, context.console,
                             hooks);
}

namespace {

FfmpegRun RunFfmpeg(const MergeContext& context, const std::vector<std::string>& files, const std::string& target,
                    AudioHandling audio) {
  Console& console = context.console;
  FfmpegRun run;
  MergeRunState state;
  const Result<std::string> list = BuildConcatList(files);
  if (!list) {
    console.WriteLine("错误：" + list.error().text);
    run.cannotRun = true;
    return run;
  }
  Result<TemporaryFile> listFile = WriteTempFile("sequelle-concat-", list.value());
  if (!listFile) throw std::runtime_error("无法写入合并列表：" + listFile.error().text);
  const std::string& listPath = listFile.value().path();

  if (!TestPermission(target)) {
    listFile.value().Remove();
    console.WriteLine("- 错误：创建文件权限被拒绝！");
    throw EndOfRun{0};
  }

  // ffmpeg reads keys from its standard input while it runs ("q" ends a merge early with exit
  // code 0, "c" hangs it): it gets the null device. Ctrl-C still reaches it through the
  // process group.
  Result<ChildProcess> started =
      ChildProcess::Start(BuildFfmpegArguments(context.ffmpegCommand, listPath, target, audio, context.outputType),
                          {ChildInput::kNullDevice, ChildOutput::kPipes, ""});
  if (!started) throw std::runtime_error("无法启动 ffmpeg：" + started.error().text);
  ChildProcess& ffmpeg = started.value();
  state.FfmpegProcess = &ffmpeg;

  std::optional<std::chrono::steady_clock::time_point> interruptedAt;
  PrinterHooks hooks;
  hooks.onMergeError = [&](const MergeError& error) { OnMergeError(state, console, error); };
  hooks.onTurn = [&] {
    const int signalNumber = PendingInterrupt();
    if (signalNumber == 0) return;
    if (!interruptedAt) {
      // A terminal's Ctrl-C reached ffmpeg already; a signal sent to this process alone did not.
      ffmpeg.Signal(signalNumber);
      interruptedAt = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - *interruptedAt > kInterruptGrace) {
      ffmpeg.Kill();
    }
  };
  {
    std::jthread outReader([&] { HandleStreamAsync(ffmpeg.StdoutReader(), state); });
    std::jthread errReader([&] { HandleStreamAsync(ffmpeg.StderrReader(), state); });
    std::jthread exitWait([&] { run.exitCode = ffmpeg.Wait(); });
    PrintMessagesAsync(context.verbose, console, state.Lines, hooks);
  }
  listFile.value().Remove();

  if (state.ErrorCode) run.error = MergeError{*state.ErrorCode, state.ErrorFile.value_or("")};
  run.codecUnsupported = state.CodecUnsupported;
  return run;
}

}  // namespace
}  // namespace sequelle
