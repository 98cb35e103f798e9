#include "merge/record_transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "helpers/digits.h"
#include "merge/record_format.h"
#include "platform/fs.h"
#include "platform/local_zone.h"

namespace sequelle {
namespace {

constexpr std::int64_t kTicksPerMicrosecond = 10;
// MP4 stores chapter times in milliseconds, rounded: a chapter this close to an offset is its.
constexpr Ticks kChapterTolerance{5000};
// Chapters from the concat list move with the media: ffmpeg starts its output at the first
// input's first timestamp, which AAC's priming puts up to a few hundred milliseconds early.
// (MP4 keeps its first chapter at 0 all the same.)
constexpr Ticks kChapterShift = std::chrono::milliseconds(500);

std::int64_t Microseconds(Ticks span) { return span.count() / kTicksPerMicrosecond; }

// ---- Text pieces ----

// ffmetadata ends a line at an unescaped LF or CR, takes the first unescaped '=' for the end of
// the key, and skips lines starting with ';' or '#'; a backslash makes the next byte literal.
// ffmpeg's own writer leaves CR unescaped, which cuts such a value short.
void AppendEscaped(std::string& text, std::string_view value) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    for (const unsigned char c : std::string_view("=;#\\\n\r")) special[c] = true;
    return special;
  }();
  // Appended in runs: a month's record is megabytes with nothing to escape.
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!kSpecial[static_cast<unsigned char>(value[i])]) continue;
    text.append(value.substr(runStart, i - runStart));
    text += '\\';
    text += value[i];
    runStart = i + 1;
  }
  text.append(value.substr(runStart));
}

void AppendLine(std::string& text, std::string_view key, std::string_view value) {
  text += key;
  text += '=';
  AppendEscaped(text, value);
  text += '\n';
}

std::optional<LocalDateTime> ParseTitle(std::string_view title) {
  if (title.size() != 19) return std::nullopt;
  return ParseWallClockText(title, " ");
}

// What a file is to carry, before it is written for one way of handing it to ffmpeg.
struct Layout {
  std::optional<std::string> creationTime;  // "2024-07-18T00:00:00Z"
  std::string record;                       // the record tag's value
  struct Span {
    std::int64_t startUs;
    std::int64_t endUs;
    std::string title;
  };
  std::vector<Span> chapters;
};

Layout LayOut(const DayRecord& record, Ticks mediaEnd) {
  const std::vector<RecordedSegment>& segments = record.segments;
  Layout layout;
  std::optional<LocalDateTime> creation = record.creation;
  if (!creation && !segments.empty()) creation = segments.front().start;
  if (creation) layout.creationTime = UtcTextOf(*creation);

  layout.record = EncodeRecordTag(segments);

  // Matroska readers skip a chapter that does not start after every earlier one, and an END
  // before START stops ffmpeg with no output at all; MP4 stores starts only, and a chapter
  // past the media makes the file that long. Hence one chapter per distinct offset below the
  // end. Segments that share an offset are all empty but the last (offsets add up the
  // durations before them), so the last one's start is what plays there.
  // A recording the file does not hold has no place in it, and no chapter.
  const std::int64_t endUs = Microseconds(mediaEnd);
  std::vector<const RecordedSegment*> played;
  for (const RecordedSegment& segment : segments) {
    if (segment.held != Held::kNot) played.push_back(&segment);
  }
  for (std::size_t i = 0; i < played.size(); ++i) {
    const std::int64_t us = Microseconds(played[i]->offset);
    if (i + 1 < played.size() && Microseconds(played[i + 1]->offset) == us) continue;
    if (us < 0 || us >= endUs || (!layout.chapters.empty() && us <= layout.chapters.back().startUs)) continue;
    if (!layout.chapters.empty()) layout.chapters.back().endUs = us;
    std::string title;
    AppendWallClockText(title, played[i]->start, ' ');
    layout.chapters.push_back({us, endUs, std::move(title)});
  }
  return layout;
}

// The name of piece `index` (from 0) of the record tag: the tag itself, then "_2", "_3"...
std::string RecordTagPiece(std::size_t index) {
  return index == 0 ? std::string(kDayRecordTag) : std::string(kDayRecordTag) + "_" + std::to_string(index + 1);
}

}  // namespace

std::string BuildFfmetadata(const DayRecord& record, Ticks mediaEnd) {
  const Layout layout = LayOut(record, mediaEnd);
  std::string text;
  text.reserve(200 + layout.record.size() + layout.chapters.size() * 100);
  text += ";FFMETADATA1\n";
  if (layout.creationTime) AppendLine(text, "creation_time", *layout.creationTime);
  AppendLine(text, kDayRecordTag, layout.record);
  for (const Layout::Span& chapter : layout.chapters) {
    text += "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=";
    AppendDigits(text, chapter.startUs);
    text += "\nEND=";
    AppendDigits(text, chapter.endUs);
    text += "\ntitle=";
    AppendEscaped(text, chapter.title);
    text += '\n';
  }
  return text;
}

RecordForFfmpeg BuildRecordForFfmpeg(const DayRecord& record, Ticks mediaEnd, std::size_t commandLineLimit) {
  const Layout layout = LayOut(record, mediaEnd);
  RecordForFfmpeg out;
  std::vector<std::string>& options = out.outputOptions;
  options.reserve(4 + 2 * layout.chapters.size() + 2 * (layout.record.size() / kRecordTagPiece + 1));
  if (layout.creationTime) options.insert(options.end(), {"-metadata", "creation_time=" + *layout.creationTime});
  for (std::size_t at = 0, piece = 0; at == 0 || at < layout.record.size(); at += kRecordTagPiece, ++piece) {
    options.insert(options.end(),
                   {"-metadata", RecordTagPiece(piece) + "=" + layout.record.substr(at, kRecordTagPiece)});
  }
  for (std::size_t i = 0; i < layout.chapters.size(); ++i) {
    const Layout::Span& chapter = layout.chapters[i];
    options.insert(options.end(), {"-metadata:c:" + std::to_string(i), "title=" + chapter.title});
    out.concatDirectives += "chapter ";
    AppendDigits(out.concatDirectives, static_cast<std::int64_t>(i) + 1);
    out.concatDirectives += ' ';
    AppendDigits(out.concatDirectives, chapter.startUs);
    out.concatDirectives += "us ";
    AppendDigits(out.concatDirectives, chapter.endUs);
    out.concatDirectives += "us";
    out.concatDirectives += kTextLineEnd;
  }
  // What the options take of the room for a command line: their bytes, a NUL and a pointer each.
  std::size_t size = 0;
  for (const std::string& option : options) size += option.size() + 1 + sizeof(char*);
  if (size <= commandLineLimit) return out;
  return {"", {}, BuildFfmetadata(record, mediaEnd)};
}

std::optional<DayRecord> ReadDayRecord(const MediaInfo& info) {
  const auto tag = info.tags.find(kDayRecordTag);
  if (tag == info.tags.end()) return std::nullopt;
  std::string value = tag->second;
  for (std::size_t piece = 1;; ++piece) {
    const auto more = info.tags.find(RecordTagPiece(piece));
    if (more == info.tags.end()) break;
    value += more->second;
  }
  std::optional<DecodedRecordTag> parsed = DecodeRecordTag(value);
  if (!parsed) return std::nullopt;
  // From version 4 on each entry keeps its own start; before, the chapters tell.
  const bool startsKept = parsed->version >= 4;

  DayRecord record;
  record.segments = std::move(parsed->segments);
  if (const auto created = info.tags.find("creation_time"); created != info.tags.end()) {
    record.creation = WallClockOfTimeText(created->second);
  }

  std::vector<RecordedSegment>& segments = record.segments;
  const std::vector<Chapter>& chapters = info.chapters;
  std::size_t next = 0;                  // chapters come in start order, as written
  const Chapter* lastChapter = nullptr;  // the chapter of the last group of segments
  Ticks lastShift{0};                    // how far it was moved with the media
  for (std::size_t first = 0; first < segments.size();) {
    const Ticks offset = segments[first].offset;
    std::size_t end = first + 1;
    while (end < segments.size() && segments[end].offset == offset) ++end;
    while (next < chapters.size() && chapters[next].start < offset - kChapterTolerance) ++next;
    lastChapter = nullptr;
    if (next < chapters.size() && chapters[next].start <= offset + kChapterShift) {
      lastChapter = &chapters[next++];
      lastShift = std::max(Ticks(0), lastChapter->start - offset);
    }
    std::optional<LocalDateTime> start = lastChapter != nullptr ? ParseTitle(lastChapter->title) : std::nullopt;
    if (!start) start = first > 0 ? segments[first - 1].start : record.creation.value_or(LocalDateTime{});
    for (std::size_t i = first; i < end; ++i) {
      if (!startsKept) segments[i].start = *start;
      segments[i].duration = i + 1 < segments.size() ? segments[i + 1].offset - segments[i].offset : Ticks(0);
    }
    first = end;
  }
  for (RecordedSegment& segment : segments) {
    if (segment.held == Held::kNot) segment.duration = Ticks(0);
  }
  if (!segments.empty() && segments.back().held != Held::kNot) {
    RecordedSegment& last = segments.back();
    const Ticks chapterEnd = lastChapter != nullptr ? lastChapter->end - lastShift : Ticks(0);
    const Ticks end = lastChapter != nullptr && chapterEnd > last.offset ? chapterEnd : info.duration;
    last.duration = std::max(Ticks(0), end - last.offset);
  }
  return record;
}

}  // namespace sequelle
