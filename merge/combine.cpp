#include "merge/combine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "helpers/text.h"
#include "merge/concat.h"
#include "merge/interruption.h"
#include "merge/line_splitter.h"
#include "merge/printer.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

// ffmpeg finishes a merge whose output could not be written with exit code 0 all the same (a
// full disk while the trailer is written leaves an MP4 without index, or an MKV without its
// last seconds): these lines make the run a failure whatever its exit code.
bool ReportsAWriteFailure(std::string_view line) {
  for (std::string_view sign : {"Error writing trailer", "No space left on device", "Input/output error",
                                "Disk quota exceeded", "File too large"}) {
    if (line.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

// Of those, the lines that say the output's disk (or the user's quota on it) is full: ENOSPC and
// EDQUOT in the words of the C library ffmpeg is built on, glibc's and MinGW's alike.
bool ReportsNoSpace(std::string_view line) {
  return line.find("No space left on device") != std::string_view::npos ||
         line.find("Disk quota exceeded") != std::string_view::npos;
}

// glibc's malloc gives the top of ffmpeg's heap back after every input of a concat list and
// grows it again for the next: on a list of a thousand files that is 5 to 12 % of ffmpeg's
// time. Larger thresholds keep the heap (a user's own GLIBC_TUNABLES wins).
const std::pair<std::string, std::string> kFfmpegAllocatorTuning = {
    "GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=67108864"};

// The shortest time between two flushes of the output while ffmpeg writes it.
constexpr std::chrono::milliseconds kFlushPeriod(100);

// After an interrupt was passed on to ffmpeg, how long it may take to finish before it is killed.
constexpr std::chrono::seconds kInterruptGrace(5);

FfmpegRun RunFfmpeg(const MergeContext& context, const std::vector<std::string>& files, const std::string& target,
                    AudioHandling audio);

}  // namespace

void HandleStreamAsync(PipeReader& stream, MergeRunState& state) {
  LineSplitter splitter;
  // Every line is handed on until the stream ends. An empty line (ffmpeg echoing a path with a
  // line break, say) is passed over: nothing in the data may end the reading of the report.
  auto onLine = [&](std::string_view bytes) {
    if (bytes.empty()) return;
    if (IsDumpLine(bytes)) {
      if (state.PassDumpLines) state.Lines.Push(DecodeUtf8Lossy(bytes));
      return;
    }
    if (bytes.find("codec not currently supported in container") != std::string_view::npos) {
      state.CodecUnsupported = true;
    }
    if (ReportsAWriteFailure(bytes)) state.OutputWriteFailed = true;
    if (ReportsNoSpace(bytes)) state.OutputOutOfSpace = true;
    state.Lines.Push(DecodeUtf8Lossy(bytes));
  };
  ReadToEnd(stream, [&](std::string_view bytes) { splitter.Feed(bytes, onLine); });
  splitter.Finish(onLine);
  if (state.OpenReaders.fetch_sub(1) == 1) state.Lines.RaiseOutputEnded();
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
  hooks.repair = [&](const std::string& file) {
    RepairResult repair = Untrunc::TryUntruncVideoFileAsync(file, context.console);
    if (!context.catalog || !repair.repairedFile || repair.repairedFile->empty()) return repair;
    // untrunc also ends with 0 after a partial or empty repair.
    const std::optional<std::string> flaw =
        CheckRepairedCopy(*repair.repairedFile, file, Untrunc::ReferenceFile.value_or(""), *context.catalog);
    if (!flaw) return repair;
    (void)DeleteFile(*repair.repairedFile);
    return RepairResult{std::nullopt, *flaw};
  };
  if (context.catalog) {
    hooks.verify = [&](const std::vector<std::string>& list, AudioHandling audio) {
      return CheckMergedFile(target, list, audio, *context.catalog);
    };
  }
  return CombineWithRecovery(files, target, allowAudioTranscode, context.rules, context.transcodeAudio, context.console,
                             hooks);
}

namespace {

// Flushes what has been written to `path` every kFlushPeriod until it goes. A plain condition
// variable and flag, not a jthread's stop token: with the MinGW-w64 libstdc++ 12, a stop callback
// that ends on one thread while request_stop() runs it on another now and then waits for good
// (caught under Wine: the flushing thread stuck in ~stop_callback, the merge in ~jthread).
class PeriodicFlush {
 public:
  explicit PeriodicFlush(const std::string& path)
      : thread_([this, path] {
          std::unique_lock lock(mutex_);
          while (!stopped_) {
            lock.unlock();
            FlushWrittenData(path);
            lock.lock();
            wake_.wait_for(lock, kFlushPeriod, [this] { return stopped_; });
          }
        }) {}
  ~PeriodicFlush() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  PeriodicFlush(const PeriodicFlush&) = delete;
  PeriodicFlush& operator=(const PeriodicFlush&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

FfmpegRun RunFfmpeg(const MergeContext& context, const std::vector<std::string>& files, const std::string& target,
                    AudioHandling audio) {
  Console& console = context.console;
  FfmpegRun run;
  MergeRunState state;
  state.PassDumpLines = context.verbose;
  RecordForFfmpeg record;
  if (context.recordOf) record = context.recordOf(files);
  // A file whose index lists samples past its end is read up to the first of them: the concat
  // demuxer would otherwise stop the whole merge at the broken one.
  std::vector<std::optional<Ticks>> outpoints;
  if (context.catalog != nullptr) {
    for (const std::string& file : files) {
      const Result<MediaInfo>& probed = context.catalog->Probe(file);
      outpoints.push_back(probed ? probed.value().readableUntil : std::nullopt);
    }
  }
  // ffmpeg opens each file by the form that names exactly it (see ExactPathForm).
  std::vector<std::string> exactFiles;
  exactFiles.reserve(files.size());
  for (const std::string& file : files) exactFiles.push_back(ExactPathForm(file));
  Result<std::string> list = BuildConcatList(exactFiles, outpoints);
  if (list) list.value() += record.concatDirectives;
  if (!list) {
    console.WriteLine("错误：" + list.error().text);
    run.cannotRun = true;
    return run;
  }
  Result<TemporaryFile> listFile = WriteTempFile("sequelle-concat-", list.value());
  if (!listFile) throw std::runtime_error("无法写入合并列表：" + listFile.error().text);
  const std::string& listPath = listFile.value().path();

  std::optional<TemporaryFile> recordFile;
  if (!record.ffmetadata.empty()) {
    Result<TemporaryFile> written = WriteTempFile("sequelle-record-", record.ffmetadata);
    if (!written) throw std::runtime_error("无法写入合并记录：" + written.error().text);
    recordFile = std::move(written).value();
  }

  if (!TestPermission(target)) {
    listFile.value().Remove();
    if (recordFile) recordFile->Remove();
    console.WriteLine("- 错误：创建文件权限被拒绝！");
    throw EndOfRun{1};  // the run ends here, with the rest of the plan undone
  }

  // ffmpeg reads keys from its standard input while it runs ("q" ends a merge early with exit
  // code 0, "c" hangs it): it gets the null device. An interrupt is handed on below.
  Result<ChildProcess> started = ChildProcess::Start(
      BuildFfmpegArguments(context.ffmpegCommand, ExactPathForm(listPath), ExactPathForm(target), audio,
                           context.outputType, recordFile ? ExactPathForm(recordFile->path()) : "",
                           record.outputOptions),
      {ChildInput::kNullDevice, ChildOutput::kPipes, "", {kFfmpegAllocatorTuning}});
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
      // A terminal's Ctrl-C may have reached ffmpeg already, through the process group; a signal
      // sent to this process alone did not, nor does anything reach a child without a console of
      // its own (see ChildProcess::Signal).
      ffmpeg.Signal(signalNumber);
      interruptedAt = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - *interruptedAt > kInterruptGrace) {
      ffmpeg.Kill();
    }
  };
  {
    // The merged file is flushed before it takes its name. Flushing what ffmpeg has written so
    // far while it writes leaves that flush little to do: a flush writes out all that was written
    // since the one before, and on a virtual machine's disk even data the system had already
    // passed on, so starting the writeback early is not enough.
    const PeriodicFlush flusher(target);
    std::jthread outReader([&] { HandleStreamAsync(ffmpeg.StdoutReader(), state); });
    std::jthread errReader([&] { HandleStreamAsync(ffmpeg.StderrReader(), state); });
    std::jthread exitWait([&] { run.exitCode = ffmpeg.Wait(); });
    PrintMessagesAsync(context.verbose, console, state.Lines, hooks);
  }
  listFile.value().Remove();
  if (recordFile) recordFile->Remove();

  if (state.ErrorCode) run.error = MergeError{*state.ErrorCode, state.ErrorFile.value_or("")};
  run.codecUnsupported = state.CodecUnsupported;
  run.outputWriteFailed = state.OutputWriteFailed;
  run.outOfSpace = state.OutputOutOfSpace;
  return run;
}

}  // namespace
}  // namespace sequelle
