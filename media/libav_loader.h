// libavformat, libavcodec and libavutil, loaded on first use. Linking them would load libavcodec
// and every codec library it pulls in (about 25 ms) at each start, also for runs that probe
// nothing; loaded on demand, the cost can hide behind the ffmpeg check that runs anyway.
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

// The functions the prober and the segment digest use. The structures they hand out are read
// with the layouts of the headers this was built with; the loader refuses libraries of another
// major version.
struct LibavLibrary {
  int (*open_input)(AVFormatContext** context, const char* url, const AVInputFormat* format, AVDictionary** options);
  const AVInputFormat* (*find_input_format)(const char* name);
  int (*find_stream_info)(AVFormatContext* context, AVDictionary** options);
  void (*close_input)(AVFormatContext** context);
  const char* (*codec_name)(AVCodecID id);
  const char* (*profile_name)(AVCodecID id, int profile);
  int (*strerror)(int error, char* buffer, size_t size);
  const char* (*pixel_format_name)(AVPixelFormat format);
  int (*channel_layout_describe)(const AVChannelLayout* layout, char* buffer, size_t size);
  void (*channel_layout_default)(AVChannelLayout* layout, int channels);
  int64_t (*rescale_q)(int64_t value, AVRational from, AVRational to);
  AVDictionaryEntry* (*dict_get)(const AVDictionary* dictionary, const char* key, const AVDictionaryEntry* previous,
                                 int flags);
  int (*read_frame)(AVFormatContext* context, AVPacket* packet);
  int (*seek_frame)(AVFormatContext* context, int streamIndex, int64_t timestamp, int flags);
  AVPacket* (*packet_alloc)();
  void (*packet_free)(AVPacket** packet);
  void (*packet_unref)(AVPacket* packet);
  int (*index_entries_count)(const AVStream* stream);
  const AVIndexEntry* (*index_entry)(AVStream* stream, int index);
  int (*avio_open)(AVIOContext** context, const char* url, int flags, const AVIOInterruptCB* interrupt,
                   AVDictionary** options);
  AVIOContext* (*avio_alloc_context)(unsigned char* buffer, int size, int writable, void* opaque,
                                     int (*read)(void* opaque, uint8_t* buffer, int size),
                                     int (*write)(void* opaque, uint8_t* buffer, int size),
                                     int64_t (*seek)(void* opaque, int64_t offset, int whence));
  void (*avio_context_free)(AVIOContext** context);
  AVFormatContext* (*alloc_context)();
  void* (*malloc)(size_t size);
  int (*avio_closep)(AVIOContext** context);
  int64_t (*avio_size)(AVIOContext* context);
  int64_t (*avio_seek)(AVIOContext* context, int64_t offset, int whence);
  int (*avio_read)(AVIOContext* context, unsigned char* buffer, int size);
  AVSHA* (*sha_alloc)();  // freed with `free`
  int (*sha_init)(AVSHA* context, int bits);
  void (*sha_update)(AVSHA* context, const uint8_t* data, size_t length);
  void (*sha_final)(AVSHA* context, uint8_t* digest);
  void (*free)(void* pointer);
};

// Starts loading the libraries on a background thread and returns at once; a second call, or a
// call after LoadLibav, does nothing.
void StartLoadingLibav();
// Waits for a load that StartLoadingLibav started and that may still be under way; returns at
// once when none is.
void FinishLoadingLibav();

// The libraries, loaded once (waiting for a load started by StartLoadingLibav); an error names
// what could not be loaded. They stay loaded until the process ends, with libav's own logging
// switched off.
Result<const LibavLibrary*> LoadLibav();

// Watches what libav logs on this thread while it lives (libav prints nothing of its own): a
// demuxer that meets the end of a file where more data was due says so only in its log.
// Watches nest; the innermost one sees the messages.
class LibavLogWatch {
 public:
  LibavLogWatch();
  ~LibavLogWatch();
  LibavLogWatch(const LibavLogWatch&) = delete;
  LibavLogWatch& operator=(const LibavLogWatch&) = delete;

  // True once a message said that the file ended before its data did ("File ended
  // prematurely", "partial file").
  bool SawPrematureEnd() const { return prematureEnd_; }
  // Called with each message of this thread (already formatted).
  void Take(int level, const char* message);

 private:
  LibavLogWatch* outer_;
  bool prematureEnd_ = false;
};

}  // namespace sequelle
