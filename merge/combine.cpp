#include <signal.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/join_worker.h"
#include "helpers/text.h"
#include "merge/combine_run.h"
#include "merge/concat.h"
#include "merge/line_splitter.h"
#include "merge/printer.h"
#include "platform/fs.h"
#include "platform/signals.h"

namespace sequelle {
namespace {

// Deletes the concat list on every way out of a run.
class ListFileGuard {
 public:
  explicit ListFileGuard(std::string path) : path_(std::move(path)) {}
  ListFileGuard(const ListFileGuard&) = delete;
  ListFileGuard& operator=(const ListFileGuard&) = delete;
  ~ListFileGuard() { Remove(); }
  void Remove() {
    if (!path_.empty()) (void)DeleteFile(path_);
    path_.clear();
  }

 private:
  std::string path_;
};

// After an interrupt was passed on to ffmpeg, how long it may take to finish before it is killed.
constexpr std::chrono::seconds kInterruptGrace(5);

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
  std::array<char, 65536> buffer{};
  for (;;) {
    const Result<size_t> read = stream.Read(buffer.data(), buffer.size());
    if (!read || read.value() == 0) break;
    splitter.Feed(std::string_view(buffer.data(), read.value()), onLine);
  }
  splitter.Finish(onLine);
  if (handingOn) finishHandingOn();
}

bool JoinWorker::TestPermission(const std::string& path) { return ProbeCreateFile(path).ok(); }

FfmpegRun JoinWorker::RunFfmpeg(const std::vector<std::string>& files, const std::string& target,
                                bool allowAudioTranscode) {
  FfmpegRun run;
  MergeRunState state;
  const Result<std::string> list = BuildConcatList(files);
  if (!list) {
    console_.WriteLine("错误：" + list.error().text);
    run.cannotRun = true;
    return run;
  }
  Result<std::string> listPath = WriteTempFile("sequelle-concat-", list.value());
  if (!listPath) throw std::runtime_error("无法写入合并列表：" + listPath.error().text);
  ListFileGuard listGuard(listPath.value());

  if (!TestPermission(target)) {
    listGuard.Remove();
    console_.WriteLine("- 错误：创建文件权限被拒绝！");
    throw EndOfRun{0};
  }

  const AudioHandling audio =
      allowAudioTranscode && TranscodeAudio ? AudioHandling::kTranscodeToAac : AudioHandling::kCopy;
  // ffmpeg reads keys from its standard input while it runs ("q" ends a merge early with exit
  // code 0, "c" hangs it): it gets the null device. Ctrl-C still reaches it through the
  // process group.
  Result<ChildProcess> started =
      ChildProcess::Start(BuildFfmpegArguments(FfmpegCmd(), listPath.value(), target, audio, OutputType),
                          {ChildInput::kNullDevice, ChildOutput::kPipes, ""});
  if (!started) throw std::runtime_error("无法启动 ffmpeg：" + started.error().text);
  ChildProcess& ffmpeg = started.value();
  state.FfmpegProcess = &ffmpeg;

  std::optional<std::chrono::steady_clock::time_point> interruptedAt;
  PrinterHooks hooks;
  hooks.onMergeError = [&](const std::string& code, const std::string& file) { OnMergeError(state, code, file); };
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
    PrintMessagesAsync(Verbose, console_, state.Lines, hooks);
  }
  listGuard.Remove();

  run.errorCode = state.ErrorCode;
  run.errorFile = state.ErrorFile;
  run.codecUnsupported = state.CodecUnsupported;
  return run;
}

void JoinWorker::OnMergeError(MergeRunState& state, const std::string& code, const std::string& file) {
  if (state.FfmpegProcess->IsRunning()) state.FfmpegProcess->Kill();
  state.FfmpegProcess->Wait();
  console_.WriteLine("警告：检测到错误 -> " + file + ": " + code);
  state.ErrorCode = code;
  state.ErrorFile = file;
}

}  // namespace sequelle
