#include "media/data_end.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace sequelle {
namespace {

constexpr AVRational kTickBase{1, static_cast<int>(Ticks::period::den)};

// How far before the declared end the packets are read: longer than a camera's key-frame
// interval, so that the seek, which lands on a key frame before it, stays within reach of it.
constexpr Ticks kEndWindow = std::chrono::seconds(2);
// How far short of the declared end the latest stream may stop in a whole file: the streams of
// one file end within a frame or an audio block of each other, and the container's duration is
// the end of the one that ends last.
constexpr Ticks kEndTolerance = std::chrono::seconds(1);
// A file of more top-level boxes than this is not walked to its end (a fragmented recording of
// days); what the walk saw up to there stands.
constexpr int kMaxBoxes = 1'000'000;

double Seconds(Ticks span) { return std::chrono::duration<double>(span).count(); }

bool NameStartsWith(const AVFormatContext& input, std::string_view prefix) {
  return input.iformat != nullptr && input.iformat->name != nullptr &&
         std::string_view(input.iformat->name).starts_with(prefix);
}

std::uint64_t ReadBigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

class IoCloser {
 public:
  explicit IoCloser(const LibavLibrary* av) : av_(av) {}
  void operator()(AVIOContext* io) const { av_->avio_closep(&io); }

 private:
  const LibavLibrary* av_;
};
using IoHandle = std::unique_ptr<AVIOContext, IoCloser>;

// Reads up to `count` bytes at `offset`; the number read (0 at or past the end, or on an error).
int ReadAt(const LibavLibrary& av, AVIOContext& io, std::int64_t offset, unsigned char* bytes, int count) {
  if (av.avio_seek(&io, offset, SEEK_SET) < 0) return 0;
  const int got = av.avio_read(&io, bytes, count);
  return got < 0 ? 0 : got;
}

std::string EndsEarly(std::int64_t size, std::string_view what, std::int64_t declaredEnd) {
  return fmt::format("文件在第 {} 字节处结束，{}应到第 {} 字节", size, what, declaredEnd);
}

// True when the boxes from `at` to `end` hold one of type `wanted` at their level.
bool HasChildBox(const LibavLibrary& av, AVIOContext& io, std::int64_t at, std::int64_t end, std::string_view wanted) {
  for (int boxes = 0; at + 8 <= end && boxes < kMaxBoxes; ++boxes) {
    unsigned char header[8];
    if (ReadAt(av, io, at, header, sizeof header) < 8) return false;
    const std::uint64_t length = ReadBigEndian(header, 4);
    if (std::string_view(reinterpret_cast<const char*>(header + 4), 4) == wanted) return true;
    if (length < 8) return false;  // a 64-bit or open length: no index box has one
    at += static_cast<std::int64_t>(length);
  }
  return false;
}

// MP4 and MOV are a row of boxes, each with its length in front: the last one must end where
// the file does. An index (moov) at the end that lost its last bytes shows only here.
std::string CheckBoxes(const LibavLibrary& av, AVIOContext& io, std::int64_t size, bool& fragmented) {
  std::int64_t at = 0;
  for (int boxes = 0; at < size && boxes < kMaxBoxes; ++boxes) {
    unsigned char header[16];
    const int got = ReadAt(av, io, at, header, sizeof header);
    if (got < 8) return "";  // a few stray bytes after the last box are no box cut short
    std::uint64_t length = ReadBigEndian(header, 4);
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    fragmented = fragmented || type == "moof";
    std::int64_t headerSize = 8;
    if (length == 1) {  // a 64-bit length follows the type
      if (got < 16) return EndsEarly(size, type + " 盒子的长度", at + 16);
      length = ReadBigEndian(header + 8, 8);
      headerSize = 16;
    } else if (length == 0) {
      return "";  // the last box, up to the end of the file, whatever that is
    }
    if (length < 8 || length > static_cast<std::uint64_t>(INT64_MAX - at)) return "";  // not boxes this can judge
    const std::int64_t end = at + static_cast<std::int64_t>(length);
    if (end > size) return EndsEarly(size, type + " 盒子", end);
    // A recorder that writes fragments announces them in its index (mvex) before the first
    // one: a file of that index alone is a recording that has only begun.
    if (type == "moov" && !fragmented) fragmented = HasChildBox(av, io, at + headerSize, end, "mvex");
    at = end;
  }
  return "";
}

// The length of an EBML number at `bytes` (1 to 8), 0 when it is none.
int EbmlLength(unsigned char first) {
  for (int length = 1; length <= 8; ++length) {
    if (first & (0x80 >> (length - 1))) return length;
  }
  return 0;
}

// Matroska is an EBML header and one segment whose length stands in front of it (ffmpeg writes
// it once the file is finished; a live writer leaves it unknown).
std::string CheckMatroskaSegment(const LibavLibrary& av, AVIOContext& io, std::int64_t size) {
  unsigned char bytes[64];
  const int got = ReadAt(av, io, 0, bytes, sizeof bytes);
  int at = 0;
  std::uint64_t segmentLength = 0;
  bool unknown = false;
  for (const std::uint64_t id : {0x1A45DFA3ULL, 0x18538067ULL}) {
    if (at + 5 > got || ReadBigEndian(bytes + at, 4) != id) return "";
    at += 4;
    const int length = EbmlLength(bytes[at]);
    if (length == 0 || at + length > got) return "";
    std::uint64_t value = bytes[at] & (0xFF >> length);
    unknown = value == (0xFFULL >> length);
    for (int i = 1; i < length; ++i) {
      value = (value << 8) | bytes[at + i];
      unknown = unknown && bytes[at + i] == 0xFF;
    }
    at += length;
    if (id == 0x1A45DFA3ULL) {
      if (value > sizeof bytes) return "";  // an unusually long EBML header: not judged
      at += static_cast<int>(value);
    } else {
      segmentLength = value;
    }
  }
  if (unknown || segmentLength > static_cast<std::uint64_t>(INT64_MAX - at)) return "";
  const std::int64_t end = at + static_cast<std::int64_t>(segmentLength);
  return end > size ? EndsEarly(size, "Matroska 段", end) : "";
}

Ticks ToTicks(const LibavLibrary& av, std::int64_t value, AVRational timeBase) {
  return Ticks(av.rescale_q(value, timeBase, kTickBase));
}

// Each sample the index of an MP4 lists has its place in the file: one past the end was lost.
// The first lost sample of each stream is where its data ends.
std::string CheckSamples(const LibavLibrary& av, AVFormatContext& input, std::int64_t size, Ticks declared,
                         std::vector<Ticks>& ends, std::optional<Ticks>& readableUntil) {
  std::string cut;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    AVStream& stream = *input.streams[i];
    const AVIndexEntry* firstLost = nullptr;
    std::int64_t lostEnd = 0;
    const int count = av.index_entries_count(&stream);
    for (int k = 0; k < count; ++k) {
      const AVIndexEntry* entry = av.index_entry(&stream, k);
      if (entry == nullptr || entry->pos + entry->size <= size) continue;
      if (firstLost == nullptr || entry->timestamp < firstLost->timestamp) {
        firstLost = entry;
        lostEnd = entry->pos + entry->size;
      }
    }
    if (firstLost != nullptr) {
      ends[i] = std::max(Ticks(0), ToTicks(av, firstLost->timestamp, stream.time_base));
      readableUntil = std::min(readableUntil.value_or(ends[i]), ends[i]);
      if (cut.empty()) cut = EndsEarly(size, fmt::format("第 {} 路流的数据", i + 1), lostEnd);
    } else if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
      const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
      ends[i] = ToTicks(av, start + stream.duration, stream.time_base);
    } else {
      ends[i] = declared;
    }
  }
  return cut;
}

struct PacketFreer {
  const LibavLibrary* av;
  void operator()(AVPacket* packet) const { av->packet_free(&packet); }
};

// Reads the packets from shortly before `declared` to the end of the file.
std::string ReadLastPackets(const LibavLibrary& av, AVFormatContext& input, Ticks declared, std::vector<Ticks>& ends) {
  if (declared > kEndWindow) {
    const std::int64_t from = av.rescale_q((declared - kEndWindow).count(), kTickBase, AVRational{1, AV_TIME_BASE});
    // A file that cannot seek is read from where it stands, to its end.
    (void)av.seek_frame(&input, -1, from, AVSEEK_FLAG_BACKWARD);
  }
  const std::unique_ptr<AVPacket, PacketFreer> packet(av.packet_alloc(), PacketFreer{&av});
  if (!packet) return "";
  LibavLogWatch watch;
  bool corrupt = false;
  int read = 0;
  while ((read = av.read_frame(&input, packet.get())) >= 0) {
    if (packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < input.nb_streams) {
      const AVStream& stream = *input.streams[packet->stream_index];
      const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (at != AV_NOPTS_VALUE) {
        Ticks& end = ends[static_cast<size_t>(packet->stream_index)];
        end = std::max(end, ToTicks(av, at + std::max<std::int64_t>(packet->duration, 0), stream.time_base));
      }
    }
    corrupt = corrupt || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    av.packet_unref(packet.get());
  }
  if (watch.SawPrematureEnd() || corrupt) return "读取时文件提前结束";
  if (read != AVERROR_EOF) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av.strerror(read, reason, sizeof reason);
    return std::string("读取时出错：") + reason;
  }
  return "";
}

}  // namespace

DataEnd ReadDataEnd(const LibavLibrary& av, AVFormatContext& input, const std::string& url, Ticks declared) {
  DataEnd found;
  found.streamEnds.assign(input.nb_streams, Ticks(0));
  const bool mov = NameStartsWith(input, "mov,");
  const bool matroska = NameStartsWith(input, "matroska");

  std::int64_t size = -1;
  if (mov && input.pb != nullptr) {
    // The MP4 reader reads nothing more once it has its index: its own reader can walk the
    // boxes (a second one would cost an open and a buffer per segment).
    size = av.avio_size(input.pb);
    if (size >= 0) found.cutShort = CheckBoxes(av, *input.pb, size, found.fragmented);
  } else if (matroska) {
    AVIOContext* opened = nullptr;
    if (av.avio_open(&opened, url.c_str(), AVIO_FLAG_READ, nullptr, nullptr) >= 0) {
      const IoHandle io(opened, IoCloser(&av));
      size = av.avio_size(io.get());
      if (size >= 0) found.cutShort = CheckMatroskaSegment(av, *io, size);
    }
  }
  if (mov && size >= 0) {
    // The index lists every sample with its place: no packet needs reading.
    const std::string lost = CheckSamples(av, input, size, declared, found.streamEnds, found.readableUntil);
    if (found.cutShort.empty()) found.cutShort = lost;
    return found;
  }
  // A Matroska file shorter than its segment lost its index at the end, so the seek reads it
  // from the start: slow, but it tells how much of the recording is there.
  const std::string packets = ReadLastPackets(av, input, declared, found.streamEnds);
  if (found.cutShort.empty()) found.cutShort = packets;
  if (!found.cutShort.empty() || declared <= Ticks(0)) return found;
  std::optional<Ticks> latest;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVMediaType type = input.streams[i]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    latest = std::max(latest.value_or(Ticks(0)), found.streamEnds[i]);
  }
  if (latest && *latest < declared - kEndTolerance) {
    found.cutShort = fmt::format("数据只到 {:.3f} 秒，文件声明 {:.3f} 秒", Seconds(*latest), Seconds(declared));
  }
  return found;
}

}  // namespace sequelle
