#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "helpers/digits.h"
#include "helpers/text.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "repair/download_progress.h"
#include "repair/lazy_libraries.h"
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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct Transfer {
  DownloadProgress progress;
  Console* console = nullptr;
  std::string path;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::vector<char> fileBuffer = std::vector<char>(kFileBuffer);
  std::optional<std::jthread> display;
  std::promise<void> firstLineShown;
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  long status = 0;
  bool sawLocation = false;
  bool headersDone = false;
  std::string error;
};

// Called for every header line; the empty line ends a response's headers.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const size_t space = line.find(' ');
    transfer.status = space == std::string_view::npos ? 0 : ReadAsciiDigits(line.substr(space + 1, 3)).value_or(0);
    transfer.sawLocation = false;
    return size * count;
  }
  if (line.size() >= 9 && EqualsIgnoreCase(line.substr(0, 9), "location:")) transfer.sawLocation = true;
  if (line != "\r\n" && line != "\n") return size * count;
  if (transfer.status >= 300 && transfer.status < 400 && transfer.sawLocation) {
    return size * count;  // curl follows it; the next response's headers count
  }
  if (transfer.status < 200 || transfer.status > 299) {
    transfer.error = "服务器返回状态码 " + std::to_string(transfer.status);
    return 0;
  }
  curl_off_t length = -1;
  transfer.lib->easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) {
    transfer.error = "响应中没有 Content-Length";
    return 0;
  }
  transfer.progress.total = length;
  transfer.file.reset(std::fopen(transfer.path.c_str(), "w+be"));
  if (!transfer.file) {
    transfer.error = "无法写入文件 " + transfer.path + "：" + DescribeError(errno);
    return 0;
  }
  std::setvbuf(transfer.file.get(), transfer.fileBuffer.data(), _IOFBF, transfer.fileBuffer.size());
  transfer.headersDone = true;
  transfer.progress.started = std::chrono::steady_clock::now();
  transfer.display.emplace([&transfer] { RunDisplay(transfer.progress, *transfer.console, transfer.firstLineShown); });
  transfer.firstLineShown.get_future().wait();  // the first line always shows 0 bytes received
  return size * count;
}

// Lets an interrupt (Ctrl-C) end a download that would otherwise run on.
int OnTransferProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return PendingInterrupt() != 0 ? 1 : 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!transfer.headersDone) return bytes;  // the body of a redirect
  for (size_t done = 0; done < bytes; done += kReadBlock) {
    const size_t block = std::min(kReadBlock, bytes - done);
    transfer.progress.received.fetch_add(static_cast<std::int32_t>(block));
    if (std::fwrite(data + done, 1, block, transfer.file.get()) != block) {
      transfer.error = "无法写入文件 " + transfer.path + "：" + DescribeError(errno);
      return 0;
    }
  }
  return bytes;
}

}  // namespace

Result<void> Untrunc::DownloadPackageAsync(Console& console, const std::string& url, const std::string& path,
                                           const DownloadSettings& settings) {
  console.WriteLine("正在从 " + url + " 下载数据 ...");
  const Result<const CurlLibrary*> loaded = LoadCurl();
  if (!loaded) return loaded.error();
  const CurlLibrary& lib = *loaded.value();

  Transfer transfer;
  transfer.lib = &lib;
  transfer.console = &console;
  transfer.path = path;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return MakeError("curl_easy_init failed");
  transfer.curl = curl.get();
  lib.easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  lib.easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  // The package is a program that will be run: it comes over https only, redirects included.
  lib.easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  lib.easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib.easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kReadBlock));
  lib.easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  if (!settings.extraCaFile.empty()) lib.easy_setopt(curl.get(), CURLOPT_CAINFO, settings.extraCaFile.c_str());
  lib.easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  lib.easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, OnBody);
  lib.easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  lib.easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, OnTransferProgress);
  lib.easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  char curlError[CURL_ERROR_SIZE] = "";
  lib.easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, curlError);

  const CURLcode code = lib.easy_perform(curl.get());
  std::string error = transfer.error;
  if (error.empty() && code != CURLE_OK) error = curlError[0] != '\0' ? curlError : lib.easy_strerror(code);
  if (error.empty() && !transfer.headersDone) error = "没有收到响应";
  if (error.empty() && transfer.progress.received.load() < transfer.progress.total) error = "数据不完整";
  transfer.progress.End(!error.empty());
  if (transfer.display) transfer.display.reset();  // joins
  if (transfer.file && std::fflush(transfer.file.get()) != 0 && error.empty()) {
    error = "无法写入文件 " + path + "：" + DescribeError(errno);
  }
  transfer.file.reset();
  if (!error.empty()) return MakeError(error);
  return {};
}

}  // namespace sequelle
