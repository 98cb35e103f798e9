// The record of a month file: 31 days of one-minute segments, 44,640 entries and chapters.
// Building its ffmetadata text, parsing it back from what the probe gives, and probing real
// month files (Matroska and MP4, made once with ffmpeg under /tmp/sequelle-bench/record) with
// and without the record.
//
//   sequelle_bench --benchmark_filter='Record|MonthFile'
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/media_probe.h"
#include "merge/record_transport.h"
#include "platform/process.h"

namespace {

using sequelle::Ticks;

constexpr int kDays = 31;
// 31 * 1440 = 44,640 segments, one for each minute of the month.
constexpr int kSegments = kDays * 1440;
const Ticks kMinute = std::chrono::minutes(1);
const std::string kFolder = "/tmp/sequelle-bench/record";

// One-minute segments from 2024-07-01 00:00, named as cameras name them (36 bytes), each with
// its own digest.
sequelle::DayRecord MonthRecord() {
  sequelle::DayRecord record;
  record.segments.reserve(kSegments);
  // The optionals here are dereferenced untested, which holds because the fixed start and the 31
  // days after it are valid dates.
  const sequelle::LocalDateTime first = *sequelle::MakeLocalDateTime({2024, 7, 1, 0, 0, 0});
  for (int i = 0; i < kSegments; ++i) {
    // Each start is counted from the first minute: i = 1440 gives 2024-07-02 00:00:00, and the
    // last, i = 44,639, gives 2024-07-31 23:59:00.
    const sequelle::LocalDateTime start = *sequelle::AddSeconds(first, 60 * i);
    const sequelle::CivilTime at = sequelle::ToCivil(start);
    const sequelle::CivilTime to = sequelle::ToCivil(*sequelle::AddSeconds(start, 60));
    sequelle::RecordedSegment segment;
    segment.name =
        fmt::format("01_{:04}{:02}{:02}{:02}{:02}{:02}_{:04}{:02}{:02}{:02}{:02}{:02}.mp4", at.year, at.month, at.day,
                    at.hour, at.minute, at.second, to.year, to.month, to.day, to.hour, to.minute, to.second);
    segment.size = 7'500'000 + i;
    // Four fields of 16 hex digits make 64 characters. The products wrap modulo 2^64, which is
    // well defined for unsigned values, and the last field is i itself, so no two digests are
    // equal.
    segment.digest = fmt::format("{:016x}{:016x}{:016x}{:016x}", 0x9e3779b97f4a7c15ULL * (i + 1),
                                 0xbf58476d1ce4e5b9ULL * (i + 1), 0x94d049bb133111ebULL * (i + 1), i);
    segment.start = start;
    // Offsets advance by exactly one duration, so the segments follow each other in the file
    // without a hole or an overlap.
    segment.offset = kMinute * i;
    segment.duration = kMinute;
    record.segments.push_back(std::move(segment));
  }
  return record;
}

// What the probe gives for a file written with `text`: the tag (its value needs no escaping)
// and one chapter per segment.
sequelle::MediaInfo AsProbed(const sequelle::DayRecord& record, const std::string& text) {
  // This stands in for a probe, so that the parsing benchmark runs without a file or ffmpeg.
  // `text` must contain the record's tag, because the result of find is used as it is.
  sequelle::MediaInfo info;
  info.duration = kMinute * kSegments;
  const std::string key = std::string(sequelle::kDayRecordTag) + "=";
  const std::size_t at = text.find(key) + key.size();
  // The value runs from just after the equals sign to the end of that line.
  info.tags[sequelle::kDayRecordTag] = text.substr(at, text.find('\n', at) - at);
  info.tags["creation_time"] = "2024-06-30T16:00:00.000000Z";
  for (std::size_t i = 0; i < record.segments.size(); ++i) {
    const sequelle::CivilTime c = sequelle::ToCivil(record.segments[i].start);
    // Chapter i has the offset of segment i and is titled with its wall-clock start, so the two
    // lists match one to one.
    info.chapters.push_back(
        {record.segments[i].offset, record.segments[i].offset + kMinute,
         fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second)});
  }
  return info;
}

// The record is made before the loop, so only building the text, and freeing it at the end of each
// round, is timed.
void BM_BuildMonthRecord(benchmark::State& state) {
  const sequelle::DayRecord record = MonthRecord();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = sequelle::BuildFfmetadata(record, kMinute * kSegments);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // Divided by 1e6, so the counter shows decimal megabytes, taken from the last round.
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_BuildMonthRecord)->Unit(benchmark::kMillisecond);

// Both the record and its probed form are prepared outside the loop; the time is that of
// ReadDayRecord plus a cheap comparison of counts.
void BM_ReadMonthRecord(benchmark::State& state) {
  const sequelle::DayRecord record = MonthRecord();
  const sequelle::MediaInfo info = AsProbed(record, sequelle::BuildFfmetadata(record, kMinute * kSegments));
  for (auto _ : state) {
    const std::optional<sequelle::DayRecord> read = sequelle::ReadDayRecord(info);
    // Without this check a parser that gave up early would look like a fast one.
    if (!read || read->segments.size() != record.segments.size()) state.SkipWithError("the record did not parse");
    benchmark::DoNotOptimize(read);
  }
  state.counters["record_MB"] = static_cast<double>(info.tags.at(sequelle::kDayRecordTag).size()) / 1e6;
}
BENCHMARK(BM_ReadMonthRecord)->Unit(benchmark::kMillisecond);

void BM_HoldsSegmentInMonthRecord(benchmark::State& state) {
  // The worst case of one look-up: a segment the record does not hold.
  const sequelle::DayRecord record = MonthRecord();
  for (auto _ : state) {
    // The name starts at 2024-08-01 00:00:00, one minute after the last segment's start, so no
    // entry has it.
    benchmark::DoNotOptimize(sequelle::HoldsSegment(record, "01_20240801000000_20240801000100.mp4", 1, "0"));
  }
}
BENCHMARK(BM_HoldsSegmentInMonthRecord)->Unit(benchmark::kMicrosecond);

// False both when the program cannot be started and when it exits with a code other than 0.
// value() is reached only after a successful start.
bool Run(const std::vector<std::string>& argv) {
  sequelle::Result<sequelle::ChildProcess> child =
      sequelle::ChildProcess::Start(argv, {sequelle::ChildInput::kNullDevice, sequelle::ChildOutput::kInherit, "", {}});
  return child && child.value().Wait() == 0;
}

// A month of black 160x120 video, one frame an hour (744 frames), with or without the record:
// what is timed is reading the container's header, which the frame count hardly touches.
std::string MonthFile(const std::string& extension, bool withRecord) {
  const std::string path = fmt::format("{}/month{}.{}", kFolder, withRecord ? "-record" : "", extension);
  // A file from an earlier run is reused whatever it holds. After a change to the record's format
  // or to the ffmpeg arguments, delete it, or the old file is what gets measured.
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(kFolder);
  const Ticks length = kMinute * kSegments;
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v",
      "error",  "-y",       "-f",
      "lavfi",  "-i",       fmt::format("color=c=black:s=160x120:r=1/3600:d={}", kSegments * 60)};
  // The generated video is input 0 and the metadata file input 1, hence the 1 in both map options.
  if (withRecord) {
    const std::string meta = path + ".meta";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // ffmpeg opens it.
    std::ofstream(meta, std::ios::binary) << sequelle::BuildFfmetadata(MonthRecord(), length);
    argv.insert(argv.end(), {"-f", "ffmetadata", "-i", meta, "-map_metadata", "1", "-map_chapters", "1"});
    // ffmpeg's MP4 muxer drops tags it does not know unless this flag is set, and the record's own
    // tag would be lost.
    if (extension == "mp4") argv.insert(argv.end(), {"-movflags", "use_metadata_tags"});
  }
  // The format is named outright because ffmpeg cannot tell it from the ending ".part".
  argv.insert(argv.end(),
              {"-c:v", "libx264", "-g", "1", "-f", extension == "mp4" ? "mp4" : "matroska", path + ".part"});
  if (!Run(argv)) return "";
  // Renaming only after success means that a file under its final name is complete; an interrupted
  // run leaves just a ".part", which -y lets the next run overwrite.
  std::filesystem::rename(path + ".part", path);
  return path;
}

// `readRecord` makes sense only together with `withRecord`, since a plain file has no record to
// come back and the run would be marked as failed.
void BM_ProbeMonthFile(benchmark::State& state, const std::string& extension, bool withRecord, bool readRecord) {
  const std::string path = MonthFile(extension, withRecord);
  if (path.empty()) {
    state.SkipWithError("could not make the month file with ffmpeg");
    return;
  }
  (void)sequelle::ProbeMedia(path);  // the libraries load on the first use, outside the timing
  std::size_t chapters = 0;
  for (auto _ : state) {
    sequelle::Result<sequelle::MediaInfo> info = sequelle::ProbeMedia(path);
    if (!info) {
      state.SkipWithError(info.error().text.c_str());
      break;
    }
    chapters = info.value().chapters.size();
    if (readRecord) {
      const std::optional<sequelle::DayRecord> record = sequelle::ReadDayRecord(info.value());
      // A full count is required, so a record cut short by the container shows up as an error and
      // not as a better time.
      if (!record || record->segments.size() != kSegments) state.SkipWithError("the record did not come back");
    }
  }
  state.counters["chapters"] = static_cast<double>(chapters);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
// Three cases for each container: plain against record shows what the added tag and chapters cost
// the probe, and record against record_read shows what parsing adds.
BENCHMARK_CAPTURE(BM_ProbeMonthFile, mkv_plain, std::string("mkv"), false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProbeMonthFile, mkv_record, std::string("mkv"), true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProbeMonthFile, mkv_record_read, std::string("mkv"), true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProbeMonthFile, mp4_plain, std::string("mp4"), false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProbeMonthFile, mp4_record, std::string("mp4"), true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProbeMonthFile, mp4_record_read, std::string("mp4"), true, true)->Unit(benchmark::kMillisecond);

}  // namespace
