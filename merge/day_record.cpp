#include "merge/day_record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/local_zone.h"

namespace sequelle {
namespace {

constexpr std::string_view kVersionPrefix = "4/";
// Written before the starts, cameras and channels were kept.
constexpr std::string_view kThirdVersionPrefix = "3/";
// Written before the record said how much of each recording it holds: every entry held whole.
constexpr std::string_view kSecondVersionPrefix = "2/";
// Written before the files' identities were kept: entries without one.
constexpr std::string_view kFirstVersionPrefix = "1/";
constexpr char kEntrySeparator = '/';
constexpr char kFieldSeparator = ' ';
constexpr std::size_t kDigestLength = 64;
constexpr std::int64_t kTicksPerMicrosecond = 10;
constexpr std::int64_t kSecondsPerDay = 86400;
// MP4 stores chapter times in milliseconds, rounded: a chapter this close to an offset is its.
constexpr Ticks kChapterTolerance{5000};
// Chapters from the concat list move with the media: ffmpeg starts its output at the first
// input's first timestamp, which AAC's priming puts up to a few hundred milliseconds early.
// (MP4 keeps its first chapter at 0 all the same.)
constexpr Ticks kChapterShift = std::chrono::milliseconds(500);

std::int64_t Microseconds(Ticks span) { return span.count() / kTicksPerMicrosecond; }

// ---- Local wall-clock time and UTC ----

std::int64_t UnixEpochSeconds() {
  static const std::int64_t epoch = MakeLocalDateTime(CivilTime{.year = 1970})->seconds;
  return epoch;
}

// The instant (Unix seconds) a local wall-clock time stands for; the rule is in the header.
// Zones change their offset at most once within two days, so the offsets a day before and a
// day after are the only candidates.
std::int64_t LocalToUnix(LocalDateTime local) {
  const std::int64_t wall = local.seconds - UnixEpochSeconds();  // the wall-clock time read as UTC
  const std::int64_t before = wall - LocalUtcOffsetAt(wall - kSecondsPerDay);
  const std::int64_t after = wall - LocalUtcOffsetAt(wall + kSecondsPerDay);
  const bool beforeFits = LocalUtcOffsetAt(before) == wall - before;
  const bool afterFits = LocalUtcOffsetAt(after) == wall - after;
  if (beforeFits && afterFits) return std::min(before, after);
  if (afterFits) return after;
  return before;  // fits, or the time was skipped: the offset from before the change
}

LocalDateTime UnixToLocal(std::int64_t unixSeconds) {
  return LocalDateTime{unixSeconds + LocalUtcOffsetAt(unixSeconds) + UnixEpochSeconds()};
}

// ---- Small text pieces ----

void AppendDigits(std::string& text, std::int64_t value, int width = 0) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  for (auto length = end - digits; length < width; ++length) text += '0';
  text.append(digits, end);
}

void AppendWallClock(std::string& text, LocalDateTime time, char dateTimeSeparator) {
  const CivilTime civil = ToCivil(time);
  AppendDigits(text, civil.year, 4);
  text += '-';
  AppendDigits(text, civil.month, 2);
  text += '-';
  AppendDigits(text, civil.day, 2);
  text += dateTimeSeparator;
  AppendDigits(text, civil.hour, 2);
  text += ':';
  AppendDigits(text, civil.minute, 2);
  text += ':';
  AppendDigits(text, civil.second, 2);
}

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

// The length of the valid UTF-8 sequence of a non-ASCII character at the start of `bytes`, 0
// when it is not one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

// The name as it stands in the record: nothing in it needs ffmetadata escaping, it holds no
// field or entry separator, and no control character (ffmpeg's log dump of a tag value splits
// it at line breaks with a cost quadratic in the length). Valid UTF-8 (Chinese names) is kept.
void AppendEncodedName(std::string& text, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [&](unsigned char byte) {
    text += '%';
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      const bool special = byte < 0x21 || byte == 0x7F || byte == '%' || byte == '/' || byte == '=' || byte == ';' ||
                           byte == '#' || byte == '\\';
      if (special) {
        escape(byte);
      } else {
        text += static_cast<char>(byte);
      }
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(name.substr(i)); length > 0) {
      text.append(name.substr(i, length));
      i += length;
    } else {
      escape(byte);
      ++i;
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}


std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text.front() == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsDigest(std::string_view text) {
  static constexpr auto kLowerHex = [] {
    std::array<bool, 256> hex{};
    for (const unsigned char c : std::string_view("0123456789abcdef")) hex[c] = true;
    return hex;
  }();
  if (text.size() != kDigestLength) return false;
  bool valid = true;  // without a branch per byte: 44,640 digests in a month's record
  for (const char c : text) valid &= kLowerHex[static_cast<unsigned char>(c)];
  return valid;
}

// Splits off the text up to the first `separator` (all of it when there is none).
std::string_view TakeUntil(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  const std::string_view head = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return head;
}

// "device:inode:modified" into `segment`; false when it is not that.
bool ParseIdentity(std::string_view text, RecordedSegment& segment) {
  const std::optional<std::int64_t> device = ParseCount(TakeUntil(text, ':'));
  const std::optional<std::int64_t> inode = ParseCount(TakeUntil(text, ':'));
  const std::optional<std::int64_t> modified = ParseCount(text);
  if (!device || !inode || !modified) return false;
  segment.identity = {static_cast<std::uint64_t>(*device), static_cast<std::uint64_t>(*inode)};
  segment.modifiedNanoseconds = *modified;
  return true;
}

// How much of a recording its entry says the file holds, as one letter.
constexpr char HeldLetter(Held held) {
  switch (held) {
    case Held::kInPart:
      return 'p';
    case Held::kNot:
      return 'n';
    default:
      return 'w';
  }
}

std::optional<Held> ParseHeld(std::string_view text) {
  if (text == "w") return Held::kWhole;
  if (text == "p") return Held::kInPart;
  if (text == "n") return Held::kNot;
  return std::nullopt;
}

// Reads `count` digits as a number; false when one is not a digit.
bool ReadNumber(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// A camera's or a channel's name as the record keeps it: encoded as a name (a camera's may hold
// the folders' separator), empty when none.
std::optional<std::string> DecodeOptionalName(std::string_view encoded) {
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = HexValue(encoded[i + 1]);
    const int low = HexValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

// A file name as the record keeps it: never empty, never with a separator.
std::optional<std::string> DecodeName(std::string_view encoded) {
  std::optional<std::string> name = DecodeOptionalName(encoded);
  if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
  return name;
}

// yyyyMMddHHmmss on the wall clock.
std::optional<LocalDateTime> ParseCompactStart(std::string_view text) {
  CivilTime civil;
  if (text.size() != 14 || !ReadNumber(text, 0, 4, civil.year) || !ReadNumber(text, 4, 2, civil.month) ||
      !ReadNumber(text, 6, 2, civil.day) || !ReadNumber(text, 8, 2, civil.hour) ||
      !ReadNumber(text, 10, 2, civil.minute) || !ReadNumber(text, 12, 2, civil.second)) {
    return std::nullopt;
  }
  return MakeLocalDateTime(civil);
}

// "<offset µs> <size> <digest> <device:inode:modified> <held> <start> <camera> <channel> <name>"
// (without start, camera and channel in the third version, without the held letter in the
// second, without the identity in the first); everything but the duration.
std::optional<RecordedSegment> ParseEntry(std::string_view entry, int version) {
  const bool withIdentity = version >= 2;
  const std::string_view offsetText = TakeUntil(entry, kFieldSeparator);
  const std::string_view sizeText = TakeUntil(entry, kFieldSeparator);
  const std::string_view digest = TakeUntil(entry, kFieldSeparator);
  const std::string_view identity = withIdentity ? TakeUntil(entry, kFieldSeparator) : std::string_view();
  const std::optional<Held> held = version >= 3 ? ParseHeld(TakeUntil(entry, kFieldSeparator)) : Held::kWhole;
  if (!held) return std::nullopt;
  std::optional<LocalDateTime> start;
  std::optional<std::string> camera = std::string();
  std::optional<std::string> channel = std::string();
  if (version >= 4) {
    start = ParseCompactStart(TakeUntil(entry, kFieldSeparator));
    camera = DecodeOptionalName(TakeUntil(entry, kFieldSeparator));
    channel = DecodeOptionalName(TakeUntil(entry, kFieldSeparator));
    if (!start || !camera || !channel) return std::nullopt;
  }
  const std::string_view encodedName = entry;
  if (encodedName.find(kFieldSeparator) != std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> offset = ParseCount(offsetText);
  const std::optional<std::int64_t> size = ParseCount(sizeText);
  if (!offset || !size || *offset > std::numeric_limits<std::int64_t>::max() / kTicksPerMicrosecond ||
      !IsDigest(digest)) {
    return std::nullopt;
  }
  std::optional<std::string> name = DecodeName(encodedName);
  if (!name) return std::nullopt;
  RecordedSegment segment;
  segment.name = std::move(*name);
  segment.size = *size;
  segment.digest = std::string(digest);
  segment.offset = Ticks(*offset * kTicksPerMicrosecond);
  if (withIdentity && !ParseIdentity(identity, segment)) return std::nullopt;
  segment.held = *held;
  if (start) segment.start = *start;
  segment.camera = std::move(*camera);
  segment.channel = std::move(*channel);
  return segment;
}


// "YYYY-MM-DD?HH:MM:SS" at the start of `text`, `?` being one of `separators`.
std::optional<LocalDateTime> ParseWallClock(std::string_view text, std::string_view separators) {
  CivilTime civil;
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || separators.find(text[10]) == std::string_view::npos ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (!ReadNumber(text, 0, 4, civil.year) || !ReadNumber(text, 5, 2, civil.month) ||
      !ReadNumber(text, 8, 2, civil.day) || !ReadNumber(text, 11, 2, civil.hour) ||
      !ReadNumber(text, 14, 2, civil.minute) || !ReadNumber(text, 17, 2, civil.second)) {
    return std::nullopt;
  }
  return MakeLocalDateTime(civil);
}

std::optional<LocalDateTime> ParseTitle(std::string_view title) {
  if (title.size() != 19) return std::nullopt;
  return ParseWallClock(title, " ");
}

// creation_time as Matroska gives it back ("2024-07-18T00:00:00.000000Z"), as MP4 with
// use_metadata_tags keeps it ("2024-07-18T00:00:00Z"), with an offset ("+08:00", "+0800"), or
// without a zone, which ffmpeg reads as local time.
std::optional<LocalDateTime> ParseCreationTime(std::string_view text) {
  const std::optional<LocalDateTime> wall = ParseWallClock(text, "T ");
  if (!wall) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  if (rest.empty()) return wall;
  std::int64_t offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else if (rest.front() == '+' || rest.front() == '-') {
    int hours = 0;
    int minutes = 0;
    const bool colon = rest.size() == 6 && rest[3] == ':';
    if ((rest.size() != 5 && !colon) || !ReadNumber(rest, 1, 2, hours) ||
        !ReadNumber(rest, colon ? 4 : 3, 2, minutes)) {
      return std::nullopt;
    }
    offset = (hours * 3600 + minutes * 60) * (rest.front() == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return UnixToLocal(wall->seconds - UnixEpochSeconds() - offset);
}

struct ParsedRecord {
  std::vector<RecordedSegment> segments;
  int version = 0;
};

std::optional<ParsedRecord> ParseRecord(std::string_view value) {
  int version = 0;
  for (const auto& [prefix, number] : {std::pair{kVersionPrefix, 4}, {kThirdVersionPrefix, 3}, {kSecondVersionPrefix, 2},
                                       {kFirstVersionPrefix, 1}}) {
    if (value.starts_with(prefix)) version = number;
  }
  if (version == 0) return std::nullopt;
  value.remove_prefix(kVersionPrefix.size());
  ParsedRecord parsed;
  parsed.version = version;
  std::vector<RecordedSegment>& segments = parsed.segments;
  if (value.empty()) return parsed;
  segments.reserve(static_cast<std::size_t>(std::count(value.begin(), value.end(), kEntrySeparator)) + 1);
  while (true) {
    const bool last = value.find(kEntrySeparator) == std::string_view::npos;
    std::optional<RecordedSegment> segment = ParseEntry(TakeUntil(value, kEntrySeparator), version);
    if (!segment || (!segments.empty() && segment->offset < segments.back().offset)) return std::nullopt;
    segments.push_back(std::move(*segment));
    if (last) break;
  }
  return parsed;
}

}  // namespace

namespace {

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
  if (creation) {
    std::string utc;
    AppendWallClock(utc, LocalDateTime{LocalToUnix(*creation) + UnixEpochSeconds()}, 'T');
    utc += 'Z';
    layout.creationTime = std::move(utc);
  }

  std::string& value = layout.record;
  value.reserve(kVersionPrefix.size() + segments.size() * 140);
  value += kVersionPrefix;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const RecordedSegment& segment = segments[i];
    if (i > 0) value += kEntrySeparator;
    AppendDigits(value, Microseconds(segment.offset));
    value += kFieldSeparator;
    AppendDigits(value, segment.size);
    value += kFieldSeparator;
    value += segment.digest;
    value += kFieldSeparator;
    AppendDigits(value, static_cast<std::int64_t>(segment.identity.device));
    value += ':';
    AppendDigits(value, static_cast<std::int64_t>(segment.identity.inode));
    value += ':';
    AppendDigits(value, segment.modifiedNanoseconds);
    value += kFieldSeparator;
    value += HeldLetter(segment.held);
    value += kFieldSeparator;
    const CivilTime start = ToCivil(segment.start);
    AppendDigits(value, start.year, 4);
    AppendDigits(value, start.month, 2);
    AppendDigits(value, start.day, 2);
    AppendDigits(value, start.hour, 2);
    AppendDigits(value, start.minute, 2);
    AppendDigits(value, start.second, 2);
    value += kFieldSeparator;
    AppendEncodedName(value, segment.camera);
    value += kFieldSeparator;
    AppendEncodedName(value, segment.channel);
    value += kFieldSeparator;
    AppendEncodedName(value, segment.name);
  }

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
    AppendWallClock(title, played[i]->start, ' ');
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
  std::optional<ParsedRecord> parsed = ParseRecord(value);
  if (!parsed) return std::nullopt;
  // From version 4 on each entry keeps its own start; before, the chapters tell.
  const bool startsKept = parsed->version >= 4;

  DayRecord record;
  record.segments = std::move(parsed->segments);
  if (const auto created = info.tags.find("creation_time"); created != info.tags.end()) {
    record.creation = ParseCreationTime(created->second);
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

bool HoldsSegment(const DayRecord& record, const std::string& name, std::int64_t size, const std::string& digest,
                  FileIdentity identity, std::int64_t modifiedNanoseconds) {
  return std::any_of(record.segments.begin(), record.segments.end(), [&](const RecordedSegment& segment) {
    return segment.size == size && segment.digest == digest &&
           (segment.name == name || (identity != FileIdentity{} && segment.identity == identity &&
                                     segment.modifiedNanoseconds == modifiedNanoseconds));
  });
}

DayRecord Appended(const DayRecord& old, Ticks oldDuration, const DayRecord& added) {
  DayRecord record;
  record.creation = old.segments.empty() && !old.creation ? added.creation : old.creation;
  record.segments.reserve(old.segments.size() + added.segments.size());
  record.segments.insert(record.segments.end(), old.segments.begin(), old.segments.end());
  for (RecordedSegment segment : added.segments) {
    segment.offset += oldDuration;
    record.segments.push_back(std::move(segment));
  }
  return record;
}

}  // namespace sequelle
