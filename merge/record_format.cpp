#include "merge/record_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "helpers/digits.h"
#include "helpers/text.h"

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

std::int64_t Microseconds(Ticks span) { return span.count() / kTicksPerMicrosecond; }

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

// A camera's or a channel's name as the record keeps it: encoded as a name (a camera's may hold
// the folders' separator), empty when none.
std::optional<std::string> DecodeOptionalName(std::string_view encoded) {
  std::optional<std::string> decoded = PercentDecoded(encoded);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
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
  if (text.size() != 14 || !ReadFixedDigits(text, 0, 4, civil.year) || !ReadFixedDigits(text, 4, 2, civil.month) ||
      !ReadFixedDigits(text, 6, 2, civil.day) || !ReadFixedDigits(text, 8, 2, civil.hour) ||
      !ReadFixedDigits(text, 10, 2, civil.minute) || !ReadFixedDigits(text, 12, 2, civil.second)) {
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

}  // namespace

std::string EncodeRecordTag(const std::vector<RecordedSegment>& segments) {
  std::string value;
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

  return value;
}

std::optional<DecodedRecordTag> DecodeRecordTag(std::string_view value) {
  int version = 0;
  for (const auto& [prefix, number] :
       {std::pair{kVersionPrefix, 4}, {kThirdVersionPrefix, 3}, {kSecondVersionPrefix, 2}, {kFirstVersionPrefix, 1}}) {
    if (value.starts_with(prefix)) version = number;
  }
  if (version == 0) return std::nullopt;
  value.remove_prefix(kVersionPrefix.size());
  DecodedRecordTag parsed;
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

}  // namespace sequelle
