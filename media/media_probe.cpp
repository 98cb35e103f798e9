#include "media/media_probe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "media/data_end.h"
#include "media/libav_loader.h"
#include "media/reader_io.h"

namespace sequelle {
namespace {

constexpr AVRational kTickBase{1, static_cast<int>(Ticks::period::den)};

std::string ErrorText(const LibavLibrary& av, int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
  av.strerror(code, buffer.data(), buffer.size());  // a generic "Error number N occurred" if unknown
  return buffer.data();
}

class InputCloser {
 public:
  explicit InputCloser(const LibavLibrary* av) : av_(av) {}
  void operator()(AVFormatContext* context) const { av_->close_input(&context); }

 private:
  const LibavLibrary* av_;
};
using InputHandle = std::unique_ptr<AVFormatContext, InputCloser>;

StreamKind KindOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return StreamKind::kVideo;
    case AVMEDIA_TYPE_AUDIO:
      return StreamKind::kAudio;
    case AVMEDIA_TYPE_SUBTITLE:
      return StreamKind::kSubtitle;
    case AVMEDIA_TYPE_DATA:
      return StreamKind::kData;
    default:
      return StreamKind::kOther;
  }
}

std::string ChannelLayoutText(const LibavLibrary& av, const AVChannelLayout& layout) {
  // MP4 and Matroska often store a channel count without a layout ("1 channels"), MOV stores
  // one ("mono"); the usual layout for the count makes the two compare equal.
  AVChannelLayout described = layout;
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC) av.channel_layout_default(&described, layout.nb_channels);
  std::array<char, 128> buffer{};
  if (av.channel_layout_describe(&described, buffer.data(), buffer.size()) < 0) return "";
  return buffer.data();
}

StreamFormat ReadFormat(const LibavLibrary& av, const AVStream& stream) {
  const AVCodecParameters& parameters = *stream.codecpar;
  StreamFormat format;
  format.kind = KindOf(parameters.codec_type);
  format.codec = av.codec_name(parameters.codec_id);
  if (const char* profile = av.profile_name(parameters.codec_id, parameters.profile)) format.profile = profile;
  if (parameters.extradata != nullptr && parameters.extradata_size > 0) {
    format.extradata.assign(reinterpret_cast<const char*>(parameters.extradata), parameters.extradata_size);
  }
  if (format.kind == StreamKind::kVideo) {
    format.width = parameters.width;
    format.height = parameters.height;
    if (const char* name = av.pixel_format_name(static_cast<AVPixelFormat>(parameters.format))) {
      format.pixelFormat = name;
    }
  } else if (format.kind == StreamKind::kAudio) {
    format.sampleRate = parameters.sample_rate;
    format.channels = parameters.ch_layout.nb_channels;
    if (format.channels > 0) format.channelLayout = ChannelLayoutText(av, parameters.ch_layout);
  }
  return format;
}

// Whether a copy concatenation could be judged by this stream: the parameters that MP4, MOV and
// Matroska headers always give. MPEG-TS, for one, tells the codec but not the picture size.
bool IsComplete(const StreamFormat& format) {
  switch (format.kind) {
    case StreamKind::kVideo:
      return format.codec != "none" && format.width > 0 && format.height > 0;
    case StreamKind::kAudio:
      return format.codec != "none" && format.sampleRate > 0 && format.channels > 0;
    default:
      return true;  // subtitles and data have nothing more to find
  }
}

Ticks DurationOf(const LibavLibrary& av, const AVFormatContext& context) {
  if (context.duration != AV_NOPTS_VALUE && context.duration > 0) {
    return Ticks(av.rescale_q(context.duration, AVRational{1, AV_TIME_BASE}, kTickBase));
  }
  Ticks longest{0};
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& stream = *context.streams[i];
    if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0) continue;
    longest = std::max(longest, Ticks(av.rescale_q(stream.duration, stream.time_base, kTickBase)));
  }
  return longest;
}

std::int64_t PacketsHint(const AVFormatContext& context) {
  std::int64_t sum = -1;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const std::int64_t frames = context.streams[i]->nb_frames;  // 0 when the container does not count
    if (frames > 0) sum = (sum < 0 ? 0 : sum) + frames;
  }
  return sum;
}

// Every entry of `dictionary`, in its order; a key met twice keeps its first value.
std::map<std::string, std::string> TagsOf(const LibavLibrary& av, const AVDictionary* dictionary) {
  std::map<std::string, std::string> tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av.dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    tags.emplace(entry->key, entry->value);
  }
  return tags;
}

std::vector<Chapter> ChaptersOf(const LibavLibrary& av, const AVFormatContext& context) {
  std::vector<Chapter> chapters;
  chapters.reserve(context.nb_chapters);
  for (unsigned i = 0; i < context.nb_chapters; ++i) {
    const AVChapter& chapter = *context.chapters[i];
    Chapter read;
    read.start = Ticks(av.rescale_q(chapter.start, chapter.time_base, kTickBase));
    read.end = Ticks(av.rescale_q(chapter.end, chapter.time_base, kTickBase));
    if (const AVDictionaryEntry* title = av.dict_get(chapter.metadata, "title", nullptr, 0)) read.title = title->value;
    chapters.push_back(std::move(read));
  }
  return chapters;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const std::string_view tail = text.substr(text.size() - ending.size());
  return std::equal(tail.begin(), tail.end(), ending.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

void PreloadMediaLibraries() { StartLoadingLibav(); }

void FinishPreloadingMediaLibraries() { FinishLoadingLibav(); }

Result<void> MediaLibrariesReady() {
  if (Result<const LibavLibrary*> loaded = LoadLibav(); !loaded) return loaded.error();
  return {};
}

namespace {

// Opens `url` with `format` (nullptr: guess), through `io` when given.
int OpenInput(const LibavLibrary& av, AVFormatContext*& opened, const std::string& url, const AVInputFormat* format,
              AVIOContext* io) {
  opened = nullptr;
  if (io != nullptr) {
    opened = av.alloc_context();
    if (opened == nullptr) return AVERROR(ENOMEM);
    // The same reader serves a second try: it starts again at the beginning.
    if (av.avio_seek(io, 0, SEEK_SET) < 0) return AVERROR(EIO);
    opened->pb = io;
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  return av.open_input(&opened, url.c_str(), format, nullptr);  // frees the context on failure
}

Result<MediaInfo> Probe(const std::string& path, FileReader* file) {
  Result<const LibavLibrary*> loaded = LoadLibav();
  if (!loaded) return loaded.error();
  const LibavLibrary& av = *loaded.value();

  std::optional<ReaderIo> io;
  if (file != nullptr) {
    io.emplace(av, *file);
    if (io->get() == nullptr) return MakeError(path + "：" + ErrorText(av, AVERROR(ENOMEM)));
  }
  // "file:" keeps a name such as "rtmp:x.mp4" or "concat:a|b" from being taken for a protocol.
  const std::string url = "file:" + ExactPathForm(path);
  AVFormatContext* opened = nullptr;
  // Guessing the format asks every demuxer libavformat has, which costs twice as much as
  // reading a short MP4's index: a name that says MP4 or MOV is read as one first.
  const bool namedMp4 = EndsWithIgnoringCase(path, ".mp4") || EndsWithIgnoringCase(path, ".mov");
  const AVInputFormat* mov = namedMp4 ? av.find_input_format("mov") : nullptr;
  AVIOContext* reader = io ? io->get() : nullptr;
  if (mov == nullptr || OpenInput(av, opened, url, mov, reader) < 0) {
    if (const int code = OpenInput(av, opened, url, nullptr, reader); code < 0) {
      return MakeError(path + "：" + ErrorText(av, code));
    }
  }
  InputHandle input(opened, InputCloser(&av));

  // Reading packets (and decoding a few) costs milliseconds, so only where the header fell
  // short, or where streams appear only in the packets (FLV, MPEG-PS).
  bool readOn = (input->ctx_flags & AVFMTCTX_NOHEADER) != 0;
  for (unsigned i = 0; i < input->nb_streams && !readOn; ++i) readOn = !IsComplete(ReadFormat(av, *input->streams[i]));
  if (readOn) (void)av.find_stream_info(input.get(), nullptr);  // what it cannot find stays unknown

  MediaInfo info;
  for (unsigned i = 0; i < input->nb_streams; ++i) info.streams.push_back(ReadFormat(av, *input->streams[i]));
  info.duration = DurationOf(av, *input);
  info.packetsHint = PacketsHint(*input);
  info.tags = TagsOf(av, input->metadata);
  info.chapters = ChaptersOf(av, *input);

  DataEnd end = ReadDataEnd(av, *input, url, info.duration);
  info.streamEnds = std::move(end.streamEnds);
  info.cutShort = std::move(end.cutShort);
  info.readableUntil = end.readableUntil;
  info.fragmented = end.fragmented;
  bool carried = false;
  for (size_t i = 0; i < info.streams.size(); ++i) {
    if (info.streams[i].kind != StreamKind::kVideo && info.streams[i].kind != StreamKind::kAudio) continue;
    info.dataEnd = carried ? std::max(info.dataEnd, info.streamEnds[i]) : info.streamEnds[i];
    carried = true;
  }
  if (!carried) info.dataEnd = info.duration;
  return info;
}

}  // namespace

Result<MediaInfo> ProbeMedia(const std::string& path) { return Probe(path, nullptr); }

Result<MediaInfo> ProbeMedia(const std::string& path, FileReader& file) { return Probe(path, &file); }

bool SameFormat(const MediaInfo& a, const MediaInfo& b) { return a.streams == b.streams; }

std::string FormatSummary(const StreamFormat& stream) {
  std::string text = stream.codec;
  if (!stream.profile.empty()) text += " (" + stream.profile + ")";
  switch (stream.kind) {
    case StreamKind::kVideo:
      text += " " + std::to_string(stream.width) + "x" + std::to_string(stream.height);
      if (!stream.pixelFormat.empty()) text += " " + stream.pixelFormat;
      break;
    case StreamKind::kAudio:
      text += " " + std::to_string(stream.sampleRate) + " Hz";
      if (!stream.channelLayout.empty()) {
        text += " " + stream.channelLayout;
      } else {
        text += " " + std::to_string(stream.channels) + " ch";
      }
      break;
    case StreamKind::kSubtitle:
      text += " subtitles";
      break;
    case StreamKind::kData:
      text += " data";
      break;
    case StreamKind::kOther:
      break;
  }
  return text;
}

std::string FormatSummary(const MediaInfo& info) {
  if (info.streams.empty()) return "无流";
  std::string text;
  for (const StreamFormat& stream : info.streams) {
    if (!text.empty()) text += " + ";
    text += FormatSummary(stream);
  }
  return text;
}

}  // namespace sequelle
