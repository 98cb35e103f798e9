#include "media/libav_loader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/shared_library.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace sequelle {
namespace {

// The libraries' names follow the headers' major versions (libavformat.so.59, avformat-59.dll
// with ffmpeg 5.1).
std::string VersionedName(const char* name, unsigned major) { return SharedLibraryName(name, static_cast<int>(major)); }

// The structures are read with this build's layouts, which hold within one major version only.
std::string CheckMajor(void* handle, const char* library, const char* versionSymbol, unsigned expected) {
  auto version = reinterpret_cast<unsigned (*)()>(FindSymbol(handle, versionSymbol));
  if (version == nullptr) return std::string(library) + ": " + versionSymbol + " not found";
  const unsigned found = AV_VERSION_MAJOR(version());
  if (found == expected) return "";
  return std::string(library) + ": major version " + std::to_string(found) + ", built for " + std::to_string(expected);
}

thread_local LibavLogWatch* currentWatch = nullptr;

// libav logs to standard error by default ("moov atom not found", probing notes); the tool
// reports failures itself, from the returned error codes and from what a watch saw.
extern "C" void HandLogToWatch(void* /*context*/, int level, const char* format, va_list arguments) {
  LibavLogWatch* watch = currentWatch;
  if (watch == nullptr || level > AV_LOG_WARNING) return;
  char message[512];
  std::vsnprintf(message, sizeof message, format, arguments);
  watch->Take(level, message);
}

// One owner for the loaded state and the thread that may be loading it. The thread is declared
// last, so that at exit it is joined before the state it writes is destroyed.
class LibavLoader {
 public:
  void StartInBackground() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    preload_ = std::jthread([this] { std::call_once(loaded_, [this] { Load(); }); });
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    if (preload_.joinable()) preload_.join();
  }

  Result<const LibavLibrary*> Get() {
    {
      std::lock_guard lock(mutex_);
      started_ = true;
      if (preload_.joinable()) preload_.join();
    }
    std::call_once(loaded_, [this] { Load(); });
    if (!failure_.empty()) return MakeError("无法加载 " + failure_);
    return &library_;
  }

 private:
  void Load() {
    // libavformat needs the other two, so they are loaded first and found by their sonames.
    void* util = OpenSharedLibrary({VersionedName("avutil", LIBAVUTIL_VERSION_MAJOR).c_str()}, failure_);
    if (util == nullptr) return;
    void* codec = OpenSharedLibrary({VersionedName("avcodec", LIBAVCODEC_VERSION_MAJOR).c_str()}, failure_);
    if (codec == nullptr) return;
    void* format = OpenSharedLibrary({VersionedName("avformat", LIBAVFORMAT_VERSION_MAJOR).c_str()}, failure_);
    if (format == nullptr) return;
    for (const std::string& mismatch :
         {CheckMajor(util, "libavutil", "avutil_version", LIBAVUTIL_VERSION_MAJOR),
          CheckMajor(codec, "libavcodec", "avcodec_version", LIBAVCODEC_VERSION_MAJOR),
          CheckMajor(format, "libavformat", "avformat_version", LIBAVFORMAT_VERSION_MAJOR)}) {
      if (!mismatch.empty()) {
        failure_ = mismatch;
        return;
      }
    }
    std::string missing;
    void (*setLogCallback)(void (*)(void*, int, const char*, va_list)) = nullptr;
    Bind(util, "av_log_set_callback", setLogCallback, missing);
    Bind(util, "av_strerror", library_.strerror, missing);
    Bind(util, "av_get_pix_fmt_name", library_.pixel_format_name, missing);
    Bind(util, "av_channel_layout_describe", library_.channel_layout_describe, missing);
    Bind(util, "av_channel_layout_default", library_.channel_layout_default, missing);
    Bind(util, "av_rescale_q", library_.rescale_q, missing);
    Bind(util, "av_dict_get", library_.dict_get, missing);
    Bind(util, "av_sha_alloc", library_.sha_alloc, missing);
    Bind(util, "av_sha_init", library_.sha_init, missing);
    Bind(util, "av_sha_update", library_.sha_update, missing);
    Bind(util, "av_sha_final", library_.sha_final, missing);
    Bind(util, "av_free", library_.free, missing);
    Bind(codec, "av_packet_alloc", library_.packet_alloc, missing);
    Bind(codec, "av_packet_free", library_.packet_free, missing);
    Bind(codec, "av_packet_unref", library_.packet_unref, missing);
    Bind(format, "av_read_frame", library_.read_frame, missing);
    Bind(format, "av_seek_frame", library_.seek_frame, missing);
    Bind(format, "avformat_index_get_entries_count", library_.index_entries_count, missing);
    Bind(format, "avformat_index_get_entry", library_.index_entry, missing);
    Bind(format, "avio_open2", library_.avio_open, missing);
    Bind(format, "avio_alloc_context", library_.avio_alloc_context, missing);
    Bind(format, "avio_context_free", library_.avio_context_free, missing);
    Bind(format, "avformat_alloc_context", library_.alloc_context, missing);
    Bind(util, "av_malloc", library_.malloc, missing);
    Bind(format, "avio_closep", library_.avio_closep, missing);
    Bind(format, "avio_size", library_.avio_size, missing);
    Bind(format, "avio_seek", library_.avio_seek, missing);
    Bind(format, "avio_read", library_.avio_read, missing);
    Bind(codec, "avcodec_get_name", library_.codec_name, missing);
    Bind(codec, "avcodec_profile_name", library_.profile_name, missing);
    Bind(format, "avformat_open_input", library_.open_input, missing);
    Bind(format, "av_find_input_format", library_.find_input_format, missing);
    Bind(format, "avformat_find_stream_info", library_.find_stream_info, missing);
    Bind(format, "avformat_close_input", library_.close_input, missing);
    if (!missing.empty()) {
      failure_ = "libav: " + missing + " not found";
      return;
    }
    setLogCallback(HandLogToWatch);
  }

  std::mutex mutex_;
  bool started_ = false;
  std::once_flag loaded_;
  LibavLibrary library_{};
  std::string failure_;
  std::jthread preload_;
};

LibavLoader& Loader() {
  static LibavLoader loader;
  return loader;
}

}  // namespace

void StartLoadingLibav() { Loader().StartInBackground(); }

void FinishLoadingLibav() { Loader().Finish(); }

Result<const LibavLibrary*> LoadLibav() { return Loader().Get(); }

LibavLogWatch::LibavLogWatch() : outer_(currentWatch) { currentWatch = this; }

LibavLogWatch::~LibavLogWatch() { currentWatch = outer_; }

void LibavLogWatch::Take(int level, const char* message) {
  // Matroska's reader says "File ended prematurely" where an element runs past the end; MOV's
  // "partial file" where a sample does.
  if (level <= AV_LOG_ERROR &&
      (std::strstr(message, "File ended prematurely") != nullptr || std::strstr(message, "partial file") != nullptr)) {
    prematureEnd_ = true;
  }
}

}  // namespace sequelle
