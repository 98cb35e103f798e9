#include "media/libav_loader.h"

#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/shared_library.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace sequelle {
namespace {

// The sonames follow the headers' major versions (libavformat.so.59 and so on with ffmpeg 5.1);
// the unversioned name, from the -dev package, is the second choice.
#define SEQUELLE_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

// The structures are read with this build's layouts, which hold within one major version only.
std::string CheckMajor(void* handle, const char* library, const char* versionSymbol, unsigned expected) {
  auto version = reinterpret_cast<unsigned (*)()>(FindSymbol(handle, versionSymbol));
  if (version == nullptr) return std::string(library) + ": " + versionSymbol + " not found";
  const unsigned found = AV_VERSION_MAJOR(version());
  if (found == expected) return "";
  return std::string(library) + ": major version " + std::to_string(found) + ", built for " + std::to_string(expected);
}

// One owner for the loaded state and the thread that may be loading it. The thread is declared
// last, so that at exit it is stopped and joined before the state it writes is destroyed.
class LibavLoader {
 public:
  void StartInBackground() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    preload_ = std::jthread([this](std::stop_token stop) { std::call_once(formatLoaded_, [&] { LoadFormat(stop); }); });
  }

  bool Requested() {
    std::lock_guard lock(mutex_);
    return started_;
  }

  Result<const LibavLibrary*> GetUtil() {
    std::call_once(utilLoaded_, [this] { LoadUtil(); });
    if (!utilFailure_.empty()) return MakeError("无法加载 " + utilFailure_);
    return &util_;
  }

  Result<const LibavFormatLibrary*> GetFormat() {
    {
      std::lock_guard lock(mutex_);
      started_ = true;
      if (preload_.joinable()) preload_.join();
    }
    std::call_once(formatLoaded_, [this] { LoadFormat(std::stop_token()); });
    if (!formatFailure_.empty()) return MakeError("无法加载 " + formatFailure_);
    return &format_;
  }

 private:
  void LoadUtil() {
    void* util = OpenSharedLibrary({SEQUELLE_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), "libavutil.so"}, utilFailure_);
    if (util == nullptr) return;
    if (std::string mismatch = CheckMajor(util, "libavutil", "avutil_version", LIBAVUTIL_VERSION_MAJOR);
        !mismatch.empty()) {
      utilFailure_ = mismatch;
      return;
    }
    std::string missing;
    void (*setLogLevel)(int level) = nullptr;
    Bind(util, "av_log_set_level", setLogLevel, missing);
    Bind(util, "av_strerror", util_.strerror, missing);
    Bind(util, "av_get_pix_fmt_name", util_.pixel_format_name, missing);
    Bind(util, "av_channel_layout_describe", util_.channel_layout_describe, missing);
    Bind(util, "av_channel_layout_default", util_.channel_layout_default, missing);
    Bind(util, "av_rescale_q", util_.rescale_q, missing);
    Bind(util, "av_dict_get", util_.dict_get, missing);
    Bind(util, "av_sha_alloc", util_.sha_alloc, missing);
    Bind(util, "av_sha_init", util_.sha_init, missing);
    Bind(util, "av_sha_update", util_.sha_update, missing);
    Bind(util, "av_sha_final", util_.sha_final, missing);
    Bind(util, "av_free", util_.free, missing);
    if (!missing.empty()) {
      utilFailure_ = "libavutil: " + missing + " not found";
      return;
    }
    // libav logs to standard error by default ("moov atom not found", probing notes); the tool
    // reports failures itself, from the returned error codes.
    setLogLevel(AV_LOG_QUIET);
  }

  // A stop asked for between two libraries ends the load there (the process is ending).
  void LoadFormat(const std::stop_token& stop) {
    const Result<const LibavLibrary*> util = GetUtil();
    if (!util) {
      formatFailure_ = utilFailure_;
      return;
    }
    format_.util = util.value();
    const auto stopped = [&] {
      if (stop.stop_requested()) formatFailure_ = "libavformat: the process is ending";
      return stop.stop_requested();
    };
    if (stopped()) return;
    // libavformat needs libavcodec, so that is loaded first and found by its soname.
    void* codec =
        OpenSharedLibrary({SEQUELLE_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), "libavcodec.so"}, formatFailure_);
    if (codec == nullptr || stopped()) return;
    void* format =
        OpenSharedLibrary({SEQUELLE_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), "libavformat.so"}, formatFailure_);
    if (format == nullptr) return;
    for (const std::string& mismatch :
         {CheckMajor(codec, "libavcodec", "avcodec_version", LIBAVCODEC_VERSION_MAJOR),
          CheckMajor(format, "libavformat", "avformat_version", LIBAVFORMAT_VERSION_MAJOR)}) {
      if (!mismatch.empty()) {
        formatFailure_ = mismatch;
        return;
      }
    }
    std::string missing;
    Bind(codec, "avcodec_get_name", format_.codec_name, missing);
    Bind(codec, "avcodec_profile_name", format_.profile_name, missing);
    Bind(format, "avformat_open_input", format_.open_input, missing);
    Bind(format, "av_find_input_format", format_.find_input_format, missing);
    Bind(format, "avformat_find_stream_info", format_.find_stream_info, missing);
    Bind(format, "avformat_close_input", format_.close_input, missing);
    if (!missing.empty()) formatFailure_ = "libav: " + missing + " not found";
  }

  std::once_flag utilLoaded_;
  LibavLibrary util_{};
  std::string utilFailure_;
  std::once_flag formatLoaded_;
  LibavFormatLibrary format_{};
  std::string formatFailure_;
  std::mutex mutex_;
  bool started_ = false;
  std::jthread preload_;
};

LibavLoader& Loader() {
  static LibavLoader loader;
  return loader;
}

}  // namespace

Result<const LibavLibrary*> LoadLibav() { return Loader().GetUtil(); }

Result<const LibavFormatLibrary*> LoadLibavFormat() { return Loader().GetFormat(); }

void StartLoadingLibavFormat() { Loader().StartInBackground(); }

bool LibavFormatRequested() { return Loader().Requested(); }

}  // namespace sequelle
