// libavutil, and libavformat with libavcodec, loaded on first use. Linking them would load
// libavcodec and every codec library it pulls in at each start, also for runs that probe nothing.
// Measured here: libavutil and its libraries load in about 5 ms; libavcodec and libavformat with
// theirs (about 130 libraries) take 55-100 ms more, so they are loaded only where a file needs
// libavformat (media_header.h reads the usual segments and day files without it).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/sha.h>
}

#include "helpers/result.h"

namespace sequelle {

// libavutil's functions that the segment digest and the prober use. The structures they hand
// out are read with the layouts of the headers this was built with; the loader refuses
// libraries of another major version.
struct LibavLibrary {
  int (*strerror)(int error, char* buffer, size_t size);
  const char* (*pixel_format_name)(AVPixelFormat format);
  int (*channel_layout_describe)(const AVChannelLayout* layout, char* buffer, size_t size);
  void (*channel_layout_default)(AVChannelLayout* layout, int channels);
  int64_t (*rescale_q)(int64_t value, AVRational from, AVRational to);
  AVDictionaryEntry* (*dict_get)(const AVDictionary* dictionary, const char* key, const AVDictionaryEntry* previous,
                                 int flags);
  AVSHA* (*sha_alloc)();  // freed with `free`
  int (*sha_init)(AVSHA* context, int bits);
  void (*sha_update)(AVSHA* context, const uint8_t* data, size_t length);
  void (*sha_final)(AVSHA* context, uint8_t* digest);
  void (*free)(void* pointer);
};

// libavformat's and libavcodec's functions the prober uses, with libavutil's beside them.
struct LibavFormatLibrary {
  const LibavLibrary* util = nullptr;
  int (*open_input)(AVFormatContext** context, const char* url, const AVInputFormat* format, AVDictionary** options);
  const AVInputFormat* (*find_input_format)(const char* name);
  int (*find_stream_info)(AVFormatContext* context, AVDictionary** options);
  void (*close_input)(AVFormatContext** context);
  const char* (*codec_name)(AVCodecID id);
  const char* (*profile_name)(AVCodecID id, int profile);
};

// libavutil alone, loaded once; an error names what could not be loaded. It stays loaded until
// the process ends, with libav's own logging switched off.
Result<const LibavLibrary*> LoadLibav();

// libavformat and libavcodec (and libavutil), loaded once, waiting for a load started by
// StartLoadingLibavFormat; an error names what could not be loaded.
Result<const LibavFormatLibrary*> LoadLibavFormat();

// Starts loading what LoadLibavFormat gives on a background thread and returns at once; a second
// call, or a call after LoadLibavFormat, does nothing. A process that ends while the load runs
// waits at most for the library being loaded at that moment.
void StartLoadingLibavFormat();

// Whether anything in this process has asked for libavformat yet (a load, or one started).
bool LibavFormatRequested();

}  // namespace sequelle
