#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/https_get.h"
#include "platform/signals.h"
#include "repair/download_progress.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

constexpr size_t kReadBlock = 1024;
constexpr size_t kFileBuffer = 4096;
constexpr std::chrono::milliseconds kRefresh(250);

// What one transfer shares between the transfer and its display.
struct DownloadProgress {
  std::chrono::steady_clock::time_point started;
  std::int64_t total = 0;
  std::atomic<std::int32_t> received{0};
  // Raised when the transfer ends, well or not, so the display never waits on a count that
  // will not come.
  std::mutex mutex;
  std::condition_variable changed;
  bool transferOver = false;
  bool failed = false;

  Ticks Elapsed() const { return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now() - started); }
  void End(bool failure) {
    {
      std::lock_guard lock(mutex);
      transferOver = true;
      failed = failure;
    }
    changed.notify_all();
  }
};

void RunDisplay(DownloadProgress& progress, Console& console, std::promise<void>& firstLineShown) {
  if (progress.total < 1) {
    firstLineShown.set_value();
    return;
  }
  bool signalled = false;
  while (progress.received.load() < progress.total) {
    console.Write(DownloadProgressText(progress.received.load(), progress.total, progress.Elapsed()));
    if (!signalled) {
      firstLineShown.set_value();
      signalled = true;
    }
    std::unique_lock lock(progress.mutex);
    progress.changed.wait_for(lock, kRefresh, [&] { return progress.failed; });
    if (progress.failed) {
      console.WriteLine("");  // the last progress line stays on the console
      return;
    }
    lock.unlock();
    console.Write(kEraseLine);
  }
  if (!signalled) firstLineShown.set_value();
  const Ticks elapsed = progress.Elapsed();
  console.WriteLine(DownloadDoneText(progress.received.load(), elapsed));
}

// The local file and the progress display of one transfer: the file is made, and the display
// started, once the response's headers have come.
struct Transfer {
  DownloadProgress progress;
  Console* console = nullptr;
  std::string path;
  std::optional<FileWriter> file;
  std::string fileBuffer;  // written out in kFileBuffer pieces
  std::optional<std::jthread> display;
  std::promise<void> firstLineShown;

  std::optional<std::string> OnHeaders(int status, std::int64_t length) {
    if (status < 200 || status > 299) return "服务器返回状态码 " + std::to_string(status);
    if (length < 0) return std::string("响应中没有 Content-Length");
    progress.total = length;
    Result<FileWriter> created = FileWriter::Create(path);
    if (!created) return "无法写入文件 " + path + "：" + created.error().text;
    file.emplace(std::move(created).value());
    fileBuffer.reserve(kFileBuffer);
    progress.started = std::chrono::steady_clock::now();
    display.emplace([this] { RunDisplay(progress, *console, firstLineShown); });
    firstLineShown.get_future().wait();  // the first line always shows 0 bytes received
    return std::nullopt;
  }

  std::optional<std::string> OnBody(std::string_view bytes) {
    for (size_t done = 0; done < bytes.size(); done += kReadBlock) {
      const size_t block = std::min(kReadBlock, bytes.size() - done);
      progress.received.fetch_add(static_cast<std::int32_t>(block));
      fileBuffer.append(bytes.substr(done, block));
      if (fileBuffer.size() >= kFileBuffer) {
        if (std::optional<std::string> failed = Flush()) return failed;
      }
    }
    return std::nullopt;
  }

  // Writes out what the buffer holds; the reason when it cannot.
  std::optional<std::string> Flush() {
    const Result<void> written = file->Write(fileBuffer);
    fileBuffer.clear();
    if (!written) return "无法写入文件 " + path + "：" + written.error().text;
    return std::nullopt;
  }
};

}  // namespace

Result<void> Untrunc::DownloadPackageAsync(Console& console, const std::string& url, const std::string& path,
                                           const DownloadSettings& settings) {
  console.WriteLine("正在从 " + url + " 下载数据 ...");
  Transfer transfer;
  transfer.console = &console;
  transfer.path = path;
  HttpsGetHandlers handlers;
  handlers.onHeaders = [&](int status, std::int64_t length) { return transfer.OnHeaders(status, length); };
  handlers.onBody = [&](std::string_view bytes) { return transfer.OnBody(bytes); };
  // An interrupt (Ctrl-C) ends a download that would otherwise run on.
  handlers.keepGoing = [] { return PendingInterrupt() == 0; };
  const Result<void> fetched = HttpsGet(url, settings.extraCaFile, handlers);
  std::string error = fetched ? "" : fetched.error().text;
  if (error.empty() && transfer.progress.received.load() < transfer.progress.total) error = "数据不完整";
  transfer.progress.End(!error.empty());
  if (transfer.display) transfer.display.reset();  // joins
  if (transfer.file) {
    // A partly written file stays on disk; what was received is written out either way.
    std::optional<std::string> failed = transfer.Flush();
    if (const Result<void> closed = transfer.file->Close(); !closed && !failed) {
      failed = "无法写入文件 " + path + "：" + closed.error().text;
    }
    if (failed && error.empty()) error = *failed;
  }
  if (!error.empty()) return MakeError(error);
  return {};
}

}  // namespace sequelle
