/*
 * Reads the metadata of a Matroska file into a MediaInfo without libavformat. MatroskaReader first
 * walks the segment's top-level elements up to the first cluster, then those that seek heads point
 * to elsewhere, and only then builds the result. ReadLevel1 loads one such element into memory,
 * and a method for its kind walks it against a Syntax table, which checks lengths and nesting, and
 * stores plain fields. Build turns these fields into streams, duration, chapters and tags. A
 * failed check leaves its reason in declined_, and the failure passes up to Read.
 */
#include "media/matroska_header.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "media/byte_reader.h"
#include "media/libav_values.h"

// What each element changes is what libavformat 5.1's matroska demuxer (libavformat/
// matroskadec.c) makes of it, for the fields MediaInfo carries; the comments name its functions
// and syntax tables. Where it would fail, or read an element in a way that could change those
// fields and this reader does not follow it, the file is declined, so a file read here never
// gives another answer than libavformat would.

namespace sequelle {
namespace {

// Element IDs (libavformat/matroska.h), with their length marker, as read.
enum : std::uint32_t {
  kEbmlHeader = 0x1A45DFA3,
  kEbmlReadVersion = 0x42F7,
  kEbmlMaxSizeLength = 0x42F3,
  kEbmlMaxIdLength = 0x42F2,
  kDocType = 0x4282,
  kDocTypeReadVersion = 0x4285,
  kVoid = 0xEC,
  kCrc32 = 0xBF,
  kSegment = 0x18538067,
  kSeekHead = 0x114D9B74,
  kSeek = 0x4DBB,
  kSeekId = 0x53AB,
  kSeekPosition = 0x53AC,
  kInfo = 0x1549A966,
  kTimecodeScale = 0x2AD7B1,
  kDuration = 0x4489,
  kTitle = 0x7BA9,
  kMuxingApp = 0x4D80,
  kDateUtc = 0x4461,
  kTracks = 0x1654AE6B,
  kTrackEntry = 0xAE,
  kTrackType = 0x83,
  kCodecId = 0x86,
  kCodecPrivate = 0x63A2,
  kTrackTimecodeScale = 0x23314F,
  kTrackVideo = 0xE0,
  kTrackAudio = 0xE1,
  kTrackOperation = 0xE2,
  kContentEncodings = 0x6D80,
  kBlockAdditionMapping = 0x41E4,
  kPixelWidth = 0xB0,
  kPixelHeight = 0xBA,
  kVideoColour = 0x55B0,
  kMasteringMetadata = 0x55D0,
  kVideoProjection = 0x7670,
  kSamplingFrequency = 0xB5,
  kOutputSamplingFrequency = 0x78B5,
  kBitDepth = 0x6264,
  kChannels = 0x9F,
  kChapters = 0x1043A770,
  kEditionEntry = 0x45B9,
  kChapterAtom = 0xB6,
  kChapterUid = 0x73C4,
  kChapterTimeStart = 0x91,
  kChapterTimeEnd = 0x92,
  kChapterDisplay = 0x80,
  kChapString = 0x85,
  kTags = 0x1254C367,
  kTag = 0x7373,
  kTagTargets = 0x63C0,
  kTargetType = 0x63CA,
  kTargetTypeValue = 0x68CA,
  kTagTrackUid = 0x63C5,
  kTagChapterUid = 0x63C4,
  kTagAttachmentUid = 0x63C6,
  kSimpleTag = 0x67C8,
  kTagName = 0x45A3,
  kTagString = 0x4487,
  kTagLanguage = 0x447A,
  kTagDefault = 0x4484,
  kTagDefaultBug = 0x44B4,
  kCluster = 0x1F43B675,
  kCues = 0x1C53BB6B,
  kAttachments = 0x1941A469,
};

// How the demuxer reads an element's value (its EbmlType); its limits on their lengths.
enum class Kind { kUint, kFloat, kString, kBinary, kMaster, kNone };
// One entry of a table that ends with ID 0, which no parsed header can have. kNone marks an
// element that is known but passes unchecked: either nothing is kept of it, or its handler walks
// it with a table of its own.
struct Syntax {
  std::uint32_t id;
  Kind kind;
  const Syntax* children = nullptr;  // kMaster: its own syntax, ended by {0}
};

// The syntax of the masters this reader checks without keeping anything of them.
constexpr Syntax kMasteringMetadataSyntax[] = {
    {0x55D1, Kind::kFloat}, {0x55D2, Kind::kFloat}, {0x55D3, Kind::kFloat}, {0x55D4, Kind::kFloat},
    {0x55D5, Kind::kFloat}, {0x55D6, Kind::kFloat}, {0x55D7, Kind::kFloat}, {0x55D8, Kind::kFloat},
    {0x55DA, Kind::kFloat}, {0x55D9, Kind::kFloat}, {0, Kind::kNone},
};
constexpr Syntax kColourSyntax[] = {
    {0x55B1, Kind::kUint}, {0x55B2, Kind::kUint},
    {0x55B3, Kind::kUint}, {0x55B4, Kind::kUint},
    {0x55B5, Kind::kUint}, {0x55B6, Kind::kUint},
    {0x55B7, Kind::kUint}, {0x55B8, Kind::kUint},
    {0x55B9, Kind::kUint}, {0x55BA, Kind::kUint},
    {0x55BB, Kind::kUint}, {0x55BC, Kind::kUint},
    {0x55BD, Kind::kUint}, {kMasteringMetadata, Kind::kMaster, kMasteringMetadataSyntax},
    {0, Kind::kNone},
};
// matroska_track_video, less the projection (declined) and with the fields read here.
constexpr Syntax kVideoSyntax[] = {
    {0x2383E3, Kind::kFloat},    {0x54B0, Kind::kUint},
    {0x54BA, Kind::kUint},       {kPixelWidth, Kind::kUint},
    {kPixelHeight, Kind::kUint}, {0x2EB524, Kind::kBinary},
    {0x53C0, Kind::kUint},       {kVideoColour, Kind::kMaster, kColourSyntax},
    {0x54AA, Kind::kNone},       {0x54BB, Kind::kNone},
    {0x54CC, Kind::kNone},       {0x54DD, Kind::kNone},
    {0x54B2, Kind::kUint},       {0x9A, Kind::kUint},
    {0x9D, Kind::kUint},         {0x53B8, Kind::kUint},
    {0x54B3, Kind::kNone},       {0, Kind::kNone},
};
constexpr Syntax kAudioSyntax[] = {
    {kSamplingFrequency, Kind::kFloat},
    {kOutputSamplingFrequency, Kind::kFloat},
    {kBitDepth, Kind::kUint},
    {kChannels, Kind::kUint},
    {0, Kind::kNone},
};
// matroska_track, less the operations, encodings and block additions (declined).
constexpr Syntax kTrackSyntax[] = {
    {0xD7, Kind::kUint},
    {0x536E, Kind::kString},
    {0x73C5, Kind::kUint},
    {kTrackType, Kind::kUint},
    {kCodecId, Kind::kString},
    {kCodecPrivate, Kind::kBinary},
    {0x56AA, Kind::kUint},
    {0x22B59C, Kind::kString},
    {0x23E383, Kind::kUint},
    {kTrackTimecodeScale, Kind::kFloat},
    {0x55AF, Kind::kUint},
    {0x88, Kind::kUint},
    {0x55AA, Kind::kUint},
    {0x55AB, Kind::kUint},
    {0x55AC, Kind::kUint},
    {0x55AD, Kind::kUint},
    {0x55AE, Kind::kUint},
    {kTrackVideo, Kind::kMaster, kVideoSyntax},
    {kTrackAudio, Kind::kMaster, kAudioSyntax},
    {0x55EE, Kind::kUint},
    {0x56BB, Kind::kUint},
    {0xB9, Kind::kNone},
    {0x9C, Kind::kNone},
    {0x258688, Kind::kNone},
    {0xAA, Kind::kNone},
    {0x3B4040, Kind::kNone},
    {0x26B240, Kind::kNone},
    {0x6DE7, Kind::kNone},
    {0x6DF8, Kind::kNone},
    {0, Kind::kNone},
};
// kDateUtc is listed as binary, so a date that is not 8 bytes long passes here and is ignored
// later in Build.
constexpr Syntax kInfoSyntax[] = {
    {kTimecodeScale, Kind::kUint}, {kDuration, Kind::kFloat}, {kTitle, Kind::kString}, {0x5741, Kind::kNone},
    {kMuxingApp, Kind::kString},   {kDateUtc, Kind::kBinary}, {0x73A4, Kind::kNone},   {0, Kind::kNone},
};
constexpr Syntax kChapterDisplaySyntax[] = {
    {kChapString, Kind::kString}, {0x437C, Kind::kNone}, {0x437E, Kind::kNone}, {0, Kind::kNone}};
// A nested kChapterAtom is kNone, so chapters inside a chapter are stepped over and do not reach
// chapters_.
constexpr Syntax kChapterAtomSyntax[] = {
    {kChapterTimeStart, Kind::kUint},
    {kChapterTimeEnd, Kind::kUint},
    {kChapterUid, Kind::kUint},
    {kChapterDisplay, Kind::kMaster, kChapterDisplaySyntax},
    {0x98, Kind::kNone},
    {0x4598, Kind::kNone},
    {0x63C3, Kind::kNone},
    {kChapterAtom, Kind::kNone},
    {0, Kind::kNone},
};
constexpr Syntax kEditionSyntax[] = {
    {kChapterAtom, Kind::kMaster, kChapterAtomSyntax},
    {0x45BC, Kind::kNone},
    {0x45BD, Kind::kNone},
    {0x45DB, Kind::kNone},
    {0x45DD, Kind::kNone},
    {0, Kind::kNone},
};
// kTargetTypeValue has its length checked and its value dropped; the prefix of tag keys comes from
// the kTargetType string alone.
constexpr Syntax kTargetsSyntax[] = {
    {kTargetType, Kind::kString},  {kTargetTypeValue, Kind::kUint},  {kTagTrackUid, Kind::kUint},
    {kTagChapterUid, Kind::kUint}, {kTagAttachmentUid, Kind::kUint}, {0, Kind::kNone},
};
// Reading kSeekId as an integer gives the same number as ParseHeader's id: the bytes 15 49 A9 66
// become 0x1549A966, which is kInfo.
constexpr Syntax kSeekSyntax[] = {{kSeekId, Kind::kUint}, {kSeekPosition, Kind::kUint}, {0, Kind::kNone}};
constexpr Syntax kEbmlHeaderSyntax[] = {
    {kEbmlReadVersion, Kind::kUint},
    {kEbmlMaxSizeLength, Kind::kUint},
    {kEbmlMaxIdLength, Kind::kUint},
    {kDocType, Kind::kString},
    {kDocTypeReadVersion, Kind::kUint},
    {0x4286, Kind::kNone},
    {0x4287, Kind::kNone},
    {0, Kind::kNone},
};

// Null means that the table does not list the element, and Walk then skips it unread. An element
// left out on purpose needs its own check elsewhere, as in ReadTrackEntry.
const Syntax* Find(const Syntax* syntax, std::uint32_t id) {
  for (; syntax->id != 0; ++syntax) {
    if (syntax->id == id) return syntax;
  }
  return nullptr;
}

// An element's header as ebml_read_num reads it: an ID of up to 4 bytes with its marker, a size
// of up to 8; all ones is the unknown size.
struct Header {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  bool unknownSize = false;
  std::size_t length = 0;  // of ID and size together
};
// The leading zero bits of a first byte give the length: 0x42 has one, so that ID takes 2 bytes.
// The ID keeps its marker bit, the size drops it. The result is nullopt for a zero first byte, an
// ID longer than 4 bytes or a header cut off by the end of `bytes`.
std::optional<Header> ParseHeader(std::string_view bytes) {
  Header header;
  if (bytes.empty() || bytes[0] == 0) return std::nullopt;
  const std::size_t idLength = std::countl_zero(static_cast<unsigned char>(bytes[0])) + 1;
  if (idLength > 4 || bytes.size() < idLength + 1 || bytes[idLength] == 0) return std::nullopt;
  for (std::size_t i = 0; i < idLength; ++i) header.id = (header.id << 8) | static_cast<unsigned char>(bytes[i]);
  const auto first = static_cast<unsigned char>(bytes[idLength]);
  const std::size_t sizeLength = std::countl_zero(first) + 1;
  if (bytes.size() < idLength + sizeLength) return std::nullopt;
  // The mask clears the marker: in the size 0x40 0x02, 0x40 & 0x3F leaves 0 and the next byte
  // makes it 2. With 8 bytes the mask is 0, as the first byte then holds no value bits.
  header.size = first & (0xFF >> sizeLength);
  for (std::size_t i = 1; i < sizeLength; ++i) {
    header.size = (header.size << 8) | static_cast<unsigned char>(bytes[idLength + i]);
  }
  // A size has seven value bits per byte: 0xFF gives 127, and 127 + 1 is 1 << 7, so it is unknown.
  // 0x40 0x7F is also 127 but a known size, because two bytes would need 16383.
  header.unknownSize = header.size + 1 == std::uint64_t{1} << (7 * sizeLength);
  header.length = idLength + sizeLength;
  return header;
}

// is_ebml_id_valid: the ID's marker bit matches its length.
bool IsValidId(std::uint32_t id) {
  // IDs from ParseHeader have the right shape already, but a seek head's ID is a plain integer.
  // 0x4DBB has its top bit at 14: (14 + 7) / 8 and 8 - 14 % 8 are both 2, so it is valid. 0x7F
  // gives 1 and 2 and is not.
  if (id == 0) return false;
  const int bits = std::bit_width(id) - 1;
  return (bits + 7) / 8 == 8 - bits % 8;
}

// The payload is a view into the buffer being walked, so an Element must not outlive that buffer.
struct Element {
  std::uint32_t id = 0;
  std::string_view payload;
};

// The children of a master element's payload. The demuxer fails on a child that runs past its
// parent, or has an unknown size inside a parent of known size; so does Next.
class Children {
 public:
  explicit Children(std::string_view payload) : rest_(payload) {}
  bool Next(Element& element) {
    if (rest_.empty()) return false;
    // 12 bytes hold the longest header, a 4-byte ID with an 8-byte size. ParseHeader never counts
    // more bytes than it was given, so the subtraction in the next check cannot wrap.
    const std::optional<Header> header = ParseHeader(rest_.substr(0, 12));
    if (!header || header->unknownSize || header->size > rest_.size() - header->length) {
      ok_ = false;
      return false;
    }
    element.id = header->id;
    element.payload = rest_.substr(header->length, static_cast<std::size_t>(header->size));
    rest_.remove_prefix(header->length + static_cast<std::size_t>(header->size));
    return true;
  }
  // Next returns false both at the end and at a broken child; a caller that has to tell them apart
  // asks here after its loop.
  bool ok() const { return ok_; }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// Big-endian, with 0 for an empty payload. More than 8 bytes would push the first ones out, which
// CheckKind's limit for kUint prevents.
std::uint64_t UnsignedValue(std::string_view payload) {
  std::uint64_t value = 0;
  for (const char c : payload) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// Expects 4 or 8 bytes, as CheckKind ensures; Float answers an empty payload with a default before
// it gets here. The bits are copied, not converted: 0x3F800000 in 4 bytes is 1.0.
double FloatValue(std::string_view payload) {
  if (payload.size() == 4) {
    const auto bits = static_cast<std::uint32_t>(UnsignedValue(payload));
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  const std::uint64_t bits = UnsignedValue(payload);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ASCII-only case folding, as av_strcasecmp compares dictionary keys.
std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// An AVDictionary as av_dict_set keeps one: keys compared without case, a new value taking the
// key's new spelling, no value removing the key.
class Dictionary {
 public:
  void Set(const std::string& key, std::optional<std::string> value) {
    if (value) {
      // Spellings that differ only in case share one slot: after "title" and then "TITLE", only
      // the second remains, with its own value.
      entries_[FoldCase(key)] = {key, std::move(*value)};
    } else {
      entries_.erase(FoldCase(key));
    }
  }
  bool Has(std::string_view key) const { return entries_.contains(FoldCase(key)); }
  // Leaves the dictionary empty. The folded keys are distinct, so the spelled ones are too and
  // emplace drops nothing.
  std::map<std::string, std::string> TakeTags() {
    std::map<std::string, std::string> tags;
    for (auto& [folded, entry] : entries_) tags.emplace(std::move(entry.first), std::move(entry.second));
    entries_.clear();
    return tags;
  }

 private:
  std::map<std::string, std::pair<std::string, std::string>> entries_;
};

struct VideoFields {
  std::uint64_t pixelWidth = 0;
  std::uint64_t pixelHeight = 0;
};
// These defaults apply when an Audio element leaves a field out. ReadTrackEntry repeats them for a
// field that is there but empty, so a change has to be made in both places.
struct AudioFields {
  double samplingFrequency = 8000.0;
  double outputSamplingFrequency = 0;
  std::uint64_t bitDepth = 0;
  std::uint64_t channels = 1;
};
struct TrackFields {
  std::uint64_t type = 0;
  std::optional<std::string> codecId;
  std::string codecPrivate;
  double timeScale = 1.0;
  std::optional<VideoFields> video;
  std::optional<AudioFields> audio;
};
// An unset time is 1 << 63 as an unsigned number, so start and end have to be compared with
// kNoTimestamp before they are used as times.
struct ChapterFields {
  std::uint64_t start = static_cast<std::uint64_t>(INT64_MIN);  // AV_NOPTS_VALUE
  std::uint64_t end = static_cast<std::uint64_t>(INT64_MIN);
  std::uint64_t uid = 0;
  std::optional<std::string> title;
};
struct SimpleTagFields {
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::string language = "und";
  std::uint64_t isDefault = 0;
  std::vector<SimpleTagFields> children;
};
// A UID of 0 means no target of that kind; a tag with all three at 0 belongs to the whole file.
struct TagFields {
  std::optional<std::string> targetType;
  std::uint64_t trackUid = 0;
  std::uint64_t chapterUid = 0;
  std::uint64_t attachmentUid = 0;
  std::vector<SimpleTagFields> simpleTags;
};
// ExecuteSeekHead turns the default position into a place before the segment, so an entry without
// a position is skipped.
struct SeekFields {
  std::uint64_t id = 0;
  std::uint64_t position = UINT64_MAX;
};
// A top-level element the demuxer has met (MatroskaLevel1Element).
struct Level1 {
  // A position of 0 means not known yet, which cannot be confused with a real one because the EBML
  // header lies there. `parsed` keeps an element that both the segment and a seek head lead to
  // from being read twice.
  std::uint32_t id = 0;
  std::int64_t position = 0;
  bool parsed = false;
};

constexpr std::uint64_t kNoTimestamp = static_cast<std::uint64_t>(INT64_MIN);
constexpr int kMaxDepth = 12;  // the demuxer's own limit is 16 levels, counted from the file
constexpr std::int64_t kMaxLevel1 = 64 * 1024 * 1024;

// Serves one Read call, since the fields accumulate and Build moves values out of them. The file
// is held by reference and has to outlive the reader.
class MatroskaReader {
 public:
  explicit MatroskaReader(MediaFile& file) : file_(file) {}

  Result<MediaInfo> Read() {
    if (!ReadHeaderAndSegment() || !ExecuteSeekHead()) return MakeError(declined_);
    return Build();
  }

 private:
  // Returning false lets a check be written as `ok || Decline(why)`. Callers pass the failure up
  // at once, so the first reason is the one reported.
  bool Decline(std::string why) {
    declined_ = std::move(why);
    return false;
  }

  std::optional<Header> HeaderAt(std::int64_t position) {
    if (position < 0 || position >= file_.size()) return std::nullopt;
    // Near the end of the file fewer than 12 bytes are asked for, so a short header in the last
    // bytes can still be parsed.
    const std::optional<std::string> bytes =
        file_.Read(position, static_cast<std::size_t>(std::min<std::int64_t>(12, file_.size() - position)));
    if (!bytes) return std::nullopt;
    return ParseHeader(*bytes);
  }

  // A value of the element's kind within the demuxer's limits (ebml_parse's max_lengths and
  // ebml_read_float), and a master's children by its syntax.
  bool CheckKind(const Element& element, const Syntax& syntax, int depth) {
    const std::size_t size = element.payload.size();
    // Handlers see an element only after this check, so the value readers can rely on the lengths.
    // Length 0 passes for every kind; Unsigned and Float then give the field's default.
    switch (syntax.kind) {
      case Kind::kUint:
        return size <= 8 || Decline("a long integer");
      case Kind::kFloat:
        return size == 0 || size == 4 || size == 8 || Decline("a float of " + std::to_string(size) + " bytes");
      case Kind::kString:
        return size <= 0x1000000 || Decline("a long string");
      case Kind::kBinary:
        return size <= 0x10000000 || Decline("a long binary");
      case Kind::kMaster:
        // This checks the whole subtree without keeping anything; a handler may walk the same
        // payload again for its values.
        return CheckMaster(element.payload, syntax.children, depth + 1);
      case Kind::kNone:
        return true;
    }
    return true;
  }

  // Walks a master by its syntax: Void, CRC-32 and unknown elements are skipped, as there.
  template <class Handle>
  bool Walk(std::string_view payload, const Syntax* syntax, int depth, Handle&& handle) {
    // Bounds the recursion, since CheckMaster and ReadSimpleTag come back here one level deeper
    // each time. SimpleTags start at depth 4, so nine of them may be nested.
    if (depth > kMaxDepth) return Decline("elements nested too deep");
    Children children(payload);
    Element element;
    while (children.Next(element)) {
      const Syntax* known = Find(syntax, element.id);
      if (known == nullptr) continue;
      if (!CheckKind(element, *known, depth) || !handle(element)) return false;
    }
    // The loop also ends at a broken child; without this test a damaged master would pass as a
    // shorter one.
    return children.ok() || Decline("an element that does not fit its parent");
  }
  bool CheckMaster(std::string_view payload, const Syntax* syntax, int depth) {
    return Walk(payload, syntax, depth, [](const Element&) { return true; });
  }

  // An element that is present but empty stands for its default, not for 0.
  static std::uint64_t Unsigned(const Element& element, std::uint64_t fallback) {
    return element.payload.empty() ? fallback : UnsignedValue(element.payload);
  }
  static double Float(const Element& element, double fallback) {
    return element.payload.empty() ? fallback : FloatValue(element.payload);
  }
  // Cuts at the first NUL, so padding does not reach the result. Without a fallback an empty
  // element gives an empty string, which callers keep apart from the nullopt of a missing element.
  static std::string Text(const Element& element, const char* fallback = nullptr) {
    return element.payload.empty() && fallback != nullptr ? fallback : std::string(CText(element.payload));
  }

  // matroska_read_header up to the first cluster: the EBML header, then the segment's top-level
  // elements in their order.
  bool ReadHeaderAndSegment() {
    const std::optional<Header> ebml = HeaderAt(0);
    // The limit of 4096 is tested before the read, so a wrong size cannot ask for a large buffer.
    if (!ebml || ebml->id != kEbmlHeader || ebml->unknownSize || ebml->size > 4096) return Decline("no EBML header");
    const std::optional<std::string> header = file_.Read(static_cast<std::int64_t>(ebml->length), ebml->size);
    if (!header) return Decline("a cut EBML header");
    // These values hold when the header leaves the elements out; the handler repeats them for
    // elements that are empty.
    std::uint64_t readVersion = 1, maxSizeLength = 8, maxIdLength = 4, docTypeReadVersion = 1;
    std::string docType = "(none)";
    const bool read = Walk(*header, kEbmlHeaderSyntax, 1, [&](const Element& element) {
      switch (element.id) {
        case kEbmlReadVersion:
          readVersion = Unsigned(element, 1);
          break;
        case kEbmlMaxSizeLength:
          maxSizeLength = Unsigned(element, 8);
          break;
        case kEbmlMaxIdLength:
          maxIdLength = Unsigned(element, 4);
          break;
        case kDocType:
          docType = Text(element, "(none)");
          break;
        case kDocTypeReadVersion:
          docTypeReadVersion = Unsigned(element, 1);
          break;
      }
      return true;
    });
    if (!read) return false;
    if (readVersion > 1 || maxSizeLength > 8 || maxIdLength > 4 || docTypeReadVersion > 3) {
      return Decline("an EBML version the demuxer refuses");
    }
    // A missing or empty document type is "(none)" by now and is declined here too, as is "webm".
    if (docType != "matroska") return Decline("document type " + docType);

    const std::int64_t segmentAt = static_cast<std::int64_t>(ebml->length + ebml->size);
    const std::optional<Header> segment = HeaderAt(segmentAt);
    if (!segment || segment->id != kSegment) return Decline("no segment after the EBML header");
    if (segment->unknownSize) return Decline("a segment of unknown size (an unfinished file)");
    segmentStart_ = segmentAt + static_cast<std::int64_t>(segment->length);
    // Tested before the cast and the addition, so that segmentEnd cannot overflow.
    if (segment->size > static_cast<std::uint64_t>(INT64_MAX - segmentStart_)) return Decline("a huge segment");
    const std::int64_t segmentEnd = segmentStart_ + static_cast<std::int64_t>(segment->size);

    for (std::int64_t at = segmentStart_;;) {
      if (at >= segmentEnd) return Decline("no cluster");
      const std::optional<Header> element = HeaderAt(at);
      if (!element) return Decline("an element that cannot be read");
      if (element->id == kCluster) return true;  // the demuxer stops here
      // Has to come after the cluster test: a cluster of unknown size is no obstacle, because
      // nothing in it is read.
      if (element->unknownSize) return Decline("an element of unknown size");
      if (element->size > static_cast<std::uint64_t>(segmentEnd - at) - element->length) {
        return Decline("an element that runs past its segment");
      }
      if (!ReadLevel1(*element, at)) return false;
      // A header takes at least 2 bytes, so the loop advances even over an element of size 0.
      at += static_cast<std::int64_t>(element->length + element->size);
    }
  }

  // One top-level element at `position`, in the segment or where the seek head points.
  bool ReadLevel1(const Header& element, std::int64_t position) {
    const std::int64_t end = position + static_cast<std::int64_t>(element.length + element.size);
    // The segment's end, which the loop compares with, may itself lie past the end of a cut file,
    // and a position from a seek head has not been compared with any end.
    if (end > file_.size()) return Decline("an element that runs past the end of the file");
    switch (element.id) {
      case kSeekHead:
      case kInfo:
      case kTracks:
      case kChapters:
      case kTags:
        break;
      case kAttachments:
        return Decline("attachments");  // they become streams
      case kCues:
        return Decline("cues before the first cluster");
      default:
        return true;  // Void, CRC-32 and unknown elements are skipped
    }
    // Marked before the payload is read, so a seek entry that points back here finds it done. When
    // the table is full there is no index, and the element is still read, only not remembered.
    if (const std::optional<std::size_t> index = Level1Entry(element.id, position)) {
      if (level1_[*index].position == 0) level1_[*index].position = position;
      level1_[*index].parsed = true;
    }
    if (static_cast<std::int64_t>(element.size) > kMaxLevel1) return Decline("a huge top-level element");
    // The payload lives until this call returns and the methods below get views of it, so they
    // have to copy what they keep.
    const std::optional<std::string> payload =
        file_.Read(position + static_cast<std::int64_t>(element.length), static_cast<std::size_t>(element.size));
    if (!payload) return Decline("an element that cannot be read");
    switch (element.id) {
      case kSeekHead:
        return ReadSeekHead(*payload);
      case kInfo:
        return ReadInfo(*payload);
      case kTracks:
        return ReadTracks(*payload);
      case kChapters:
        return ReadChapters(*payload);
      default:
        return ReadTags(*payload);
    }
  }

  // matroska_find_level1_elem: one entry per ID, but several seek heads and tags by position.
  std::optional<std::size_t> Level1Entry(std::uint32_t id, std::int64_t position) {
    if (!IsValidId(id) || id == kCluster) return std::nullopt;
    for (std::size_t i = 0; i < level1_.size(); ++i) {
      // Info, Tracks and Chapters match by ID alone, so a seek entry for a second one finds the
      // first and, if that was read, leads to nothing. Tags at another position get an entry of
      // their own and are read as well.
      if (level1_[i].id == id && (level1_[i].position == position || (id != kSeekHead && id != kTags))) return i;
    }
    if (level1_.size() >= 64) return std::nullopt;
    level1_.push_back({id, 0, false});
    return level1_.size() - 1;
  }

  // matroska_execute_seekhead: what the seek heads point to and was not read yet is read now;
  // the cues are left for later. Where the demuxer would stop reading them, this reader declines.
  bool ExecuteSeekHead() {
    // Works by index and on a copy, because a seek head reached from here makes ReadSeekHead
    // append to seeks_, which can move its storage. The entries it adds are followed in this same
    // loop.
    for (std::size_t i = 0; i < seeks_.size(); ++i) {
      const SeekFields seek = seeks_[i];
      const auto id = static_cast<std::uint32_t>(seek.id);
      // Positions count from the start of the segment's content. The unsigned sum may wrap: with
      // segmentStart_ at 48, an absent position (UINT64_MAX) becomes 47 and is skipped as lying
      // before the segment.
      const auto position = static_cast<std::int64_t>(seek.position + static_cast<std::uint64_t>(segmentStart_));
      if (id != seek.id || position < segmentStart_) continue;
      const std::optional<std::size_t> index = Level1Entry(id, position);
      if (!index || level1_[*index].parsed) continue;
      // Has to be set before ReadLevel1, which looks the entry up again by ID and position and
      // would otherwise add a second one for Tags.
      level1_[*index].position = position;
      if (id == kCues) continue;
      const std::optional<Header> element = HeaderAt(position);
      // HeaderAt also fails past the end of the file, so a cut file whose seek head points to lost
      // elements is declined.
      if (!element || element->id != id || element->unknownSize) return Decline("a seek head pointing elsewhere");
      if (!ReadLevel1(*element, position)) return false;
      // ReadLevel1 marks only the kinds it reads; this covers the ones it skips. The index is used
      // again because that call may have grown level1_.
      level1_[*index].parsed = true;
    }
    return true;
  }

  bool ReadSeekHead(std::string_view payload) {
    static constexpr Syntax kSyntax[] = {{kSeek, Kind::kMaster, kSeekSyntax}, {0, Kind::kNone}};
    return Walk(payload, kSyntax, 2, [&](const Element& entry) {
      // Starts afresh for each entry, so absent fields keep their defaults, and is stored only if
      // its own walk succeeds.
      SeekFields seek;
      return Walk(entry.payload, kSeekSyntax, 3,
                  [&](const Element& element) {
                    if (element.id == kSeekId) seek.id = Unsigned(element, 0);
                    if (element.id == kSeekPosition) seek.position = Unsigned(element, UINT64_MAX);
                    return true;
                  }) &&
             (seeks_.push_back(seek), true);
    });
  }

  // matroska_info: a second one would reset the time scale, so it is declined.
  bool ReadInfo(std::string_view payload) {
    if (infoSeen_) return Decline("a second Info");
    infoSeen_ = true;
    // The defaults for an Info that leaves these out: a scale of 1000000 nanoseconds makes one
    // unit a millisecond.
    timeScale_ = 1000000;
    duration_ = 0;
    return Walk(payload, kInfoSyntax, 2, [&](const Element& element) {
      switch (element.id) {
        case kTimecodeScale:
          timeScale_ = Unsigned(element, 1000000);
          break;
        case kDuration:
          duration_ = Float(element, 0);
          break;
        case kTitle:
          title_ = Text(element);
          break;
        case kMuxingApp:
          muxingApp_ = Text(element);
          break;
        case kDateUtc:
          dateUtc_ = std::string(element.payload);
          break;
      }
      return true;
    });
  }

  bool ReadTracks(std::string_view payload) {
    if (tracksSeen_) return Decline("a second Tracks");
    tracksSeen_ = true;
    // Entries are kNone because ReadTrackEntry walks them with kTrackSyntax itself.
    static constexpr Syntax kSyntax[] = {{kTrackEntry, Kind::kNone}, {0, Kind::kNone}};
    return Walk(payload, kSyntax, 2, [&](const Element& entry) { return ReadTrackEntry(entry.payload); });
  }

  bool ReadTrackEntry(std::string_view payload) {
    TrackFields track;
    // A plain field that occurs twice keeps the later value, while a second Video or Audio
    // declines the file.
    bool read = Walk(payload, kTrackSyntax, 3, [&](const Element& element) {
      switch (element.id) {
        case kTrackType:
          track.type = Unsigned(element, 0);
          break;
        case kCodecId:
          track.codecId = Text(element);
          break;
        case kCodecPrivate:
          track.codecPrivate = element.payload;
          break;
        case kTrackTimecodeScale:
          track.timeScale = Float(element, 1.0);
          break;
        case kTrackVideo:
          if (track.video) return Decline("a second Video");
          track.video.emplace();
          return Walk(element.payload, kVideoSyntax, 4, [&](const Element& field) {
            if (field.id == kPixelWidth) track.video->pixelWidth = Unsigned(field, 0);
            if (field.id == kPixelHeight) track.video->pixelHeight = Unsigned(field, 0);
            return true;
          });
        case kTrackAudio:
          if (track.audio) return Decline("a second Audio");
          // An empty Audio element still counts as present and brings the defaults of 8000 Hz and
          // one channel.
          track.audio.emplace();
          return Walk(element.payload, kAudioSyntax, 4, [&](const Element& field) {
            switch (field.id) {
              case kSamplingFrequency:
                track.audio->samplingFrequency = Float(field, 8000.0);
                break;
              case kOutputSamplingFrequency:
                track.audio->outputSamplingFrequency = Float(field, 0);
                break;
              case kBitDepth:
                track.audio->bitDepth = Unsigned(field, 0);
                break;
              case kChannels:
                track.audio->channels = Unsigned(field, 1);
                break;
            }
            return true;
          });
      }
      return true;
    });
    // What the syntax above leaves out on purpose: the demuxer reads these into the stream.
    Children children(payload);
    // The first walk passes over such elements as unknown, hence a second pass over the same
    // bytes. It runs only if the first succeeded, so the nesting is known to be sound and ok()
    // needs no second look.
    for (Element element; read && children.Next(element);) {
      if (element.id == kTrackOperation || element.id == kContentEncodings || element.id == kBlockAdditionMapping) {
        return Decline("track operations, encodings or block additions");
      }
      if (element.id == kTrackVideo) {
        Children video(element.payload);
        for (Element field; video.Next(field);) {
          if (field.id == kVideoProjection) return Decline("a video projection");
        }
      }
    }
    if (!read) return false;
    tracks_.push_back(std::move(track));
    return true;
  }

  // matroska_chapters: the top-level atoms of every edition, in their order.
  bool ReadChapters(std::string_view payload) {
    if (chaptersSeen_) return Decline("a second Chapters");
    chaptersSeen_ = true;
    static constexpr Syntax kSyntax[] = {{kEditionEntry, Kind::kNone}, {0, Kind::kNone}};
    return Walk(payload, kSyntax, 2, [&](const Element& edition) {
      static constexpr Syntax kAtoms[] = {{kChapterAtom, Kind::kNone}, {0x45BC, Kind::kNone}, {0x45BD, Kind::kNone},
                                          {0x45DB, Kind::kNone},       {0x45DD, Kind::kNone}, {0, Kind::kNone}};
      return Walk(edition.payload, kAtoms, 3, [&](const Element& atom) {
        if (atom.id != kChapterAtom) return true;
        ChapterFields chapter;
        const bool read = Walk(atom.payload, kChapterAtomSyntax, 4, [&](const Element& element) {
          switch (element.id) {
            case kChapterTimeStart:
              chapter.start = Unsigned(element, kNoTimestamp);
              break;
            case kChapterTimeEnd:
              chapter.end = Unsigned(element, kNoTimestamp);
              break;
            case kChapterUid:
              chapter.uid = Unsigned(element, 0);
              break;
            case kChapterDisplay: {  // no defaults reset there: the last title read stays
              // Walk has already checked this element by kChapterDisplaySyntax, so a plain loop
              // that does not ask ok() is enough.
              Children display(element.payload);
              for (Element field; display.Next(field);) {
                if (field.id == kChapString) chapter.title = Text(field);
              }
              break;
            }
          }
          return true;
        });
        // Chapters without a start or an ID are stored as well; Build decides which ones count.
        if (read) chapters_.push_back(std::move(chapter));
        return read;
      });
    });
  }

  // May run several times. The tags add up in reading order, which matters because a later value
  // replaces an earlier one under the same key.
  bool ReadTags(std::string_view payload) {
    static constexpr Syntax kSyntax[] = {{kTag, Kind::kNone}, {0, Kind::kNone}};
    return Walk(payload, kSyntax, 2, [&](const Element& tagElement) {
      TagFields tag;
      bool targetsSeen = false;
      static constexpr Syntax kTagSyntax[] = {
          {kSimpleTag, Kind::kNone}, {kTagTargets, Kind::kMaster, kTargetsSyntax}, {0, Kind::kNone}};
      const bool read = Walk(tagElement.payload, kTagSyntax, 3, [&](const Element& element) {
        if (element.id == kSimpleTag) {
          // The tag is added first and filled in place. The reference holds during the call,
          // because nested tags go into its own children and not into this vector.
          tag.simpleTags.emplace_back();
          return ReadSimpleTag(element.payload, 4, tag.simpleTags.back());
        }
        // Only Targets can get here, as the table lists no third element.
        if (targetsSeen) return Decline("a second Targets");
        targetsSeen = true;
        return Walk(element.payload, kTargetsSyntax, 4, [&](const Element& field) {
          switch (field.id) {
            case kTargetType:
              tag.targetType = Text(field);
              break;
            case kTagTrackUid:
              tag.trackUid = Unsigned(field, 0);
              break;
            case kTagChapterUid:
              tag.chapterUid = Unsigned(field, 0);
              break;
            case kTagAttachmentUid:
              tag.attachmentUid = Unsigned(field, 0);
              break;
          }
          return true;
        });
      });
      if (read) tags_.push_back(std::move(tag));
      return read;
    });
  }

  bool ReadSimpleTag(std::string_view payload, int depth, SimpleTagFields& tag) {
    static constexpr Syntax kSyntax[] = {{kTagName, Kind::kString},
                                         {kTagString, Kind::kString},
                                         {kTagLanguage, Kind::kString},
                                         {kTagDefault, Kind::kUint},
                                         {kTagDefaultBug, Kind::kUint},
                                         {kSimpleTag, Kind::kNone},
                                         {0, Kind::kNone}};
    return Walk(payload, kSyntax, depth, [&](const Element& element) {
      switch (element.id) {
        case kTagName:
          tag.name = Text(element);
          break;
        case kTagString:
          tag.value = Text(element);
          break;
        case kTagLanguage:
          tag.language = Text(element, "und");
          break;
        case kTagDefault:
        case kTagDefaultBug:
          // Both IDs write one field, so if a tag carries both, the last one read counts.
          tag.isDefault = Unsigned(element, 0);
          break;
        case kSimpleTag:
          tag.children.emplace_back();
          return ReadSimpleTag(element.payload, depth + 1, tag.children.back());
      }
      return true;
    });
  }

  // matroska_convert_tag, into the file's dictionary.
  bool ConvertTags(std::vector<SimpleTagFields>& tags, const std::optional<std::string>& prefix) {
    for (SimpleTagFields& tag : tags) {
      // A tag without a name is dropped together with its children. One with a name but no string
      // goes on and removes an earlier value of its key, as Set does for nullopt.
      if (!tag.name) continue;
      const bool language = tag.language != "und";
      // The prefix is the target type at the top level and the parent's key below it: target
      // MOVIE, tag ARTIST and its child ROLE give "MOVIE/ARTIST" and "MOVIE/ARTIST/ROLE".
      std::string key = prefix ? *prefix + "/" + *tag.name : *tag.name;
      // Counts a dash and the language even where they are not appended. With "eng", a key of 1019
      // characters makes 1023 and passes; one of 1020 does not.
      if (key.size() + tag.language.size() + 1 >= 1024) return Decline("a tag name too long");
      // A TITLE in "eng" marked as default is set as TITLE and as TITLE-eng; without the mark only
      // as TITLE-eng. One in "und" is set as TITLE whatever the mark says.
      if (tag.isDefault != 0 || !language) {
        // A value set once is moved: a record can be megabytes.
        metadata_.Set(key, language ? tag.value : std::move(tag.value));
        if (!tag.children.empty() && !ConvertTags(tag.children, key)) return false;
      }
      if (language) {
        key += "-" + tag.language;
        metadata_.Set(key, tag.value);
        if (!tag.children.empty() && !ConvertTags(tag.children, key)) return false;
      }
    }
    return true;
  }

  std::optional<StreamFormat> BuildStream(const TrackFields& track) {
    StreamFormat format;
    const std::string codecId = track.codecId.value_or("");
    // Scales below 0.01, 0 included, count as 1. NaN is not below 0.01, so it comes through and
    // needs the isnan test. With timeScale_ at 1000000, a track scale of 5000 gives 5e9, more than
    // UINT_MAX, and is declined.
    const double trackScale = track.timeScale < 0.01 ? 1.0 : track.timeScale;
    if (std::isnan(trackScale) || static_cast<double>(timeScale_) * trackScale > UINT_MAX) {
      Decline("a track time scale the demuxer refuses");
      return std::nullopt;
    }
    if (track.type == 1) {  // video
      format.kind = StreamKind::kVideo;
      if (codecId == "V_MPEG4/ISO/AVC") {
        format.codec = "h264";
      } else if (codecId == "V_MPEGH/ISO/HEVC") {
        format.codec = "hevc";
      } else {
        Decline("video codec " + codecId);
        return std::nullopt;
      }
      // A missing Video element counts as a size of 0 by 0 and is declined like one that does not
      // fit an int.
      const VideoFields video = track.video.value_or(VideoFields{});
      if (video.pixelWidth == 0 || video.pixelWidth > INT_MAX || video.pixelHeight == 0 ||
          video.pixelHeight > INT_MAX) {
        Decline("no picture size");
        return std::nullopt;
      }
      format.width = static_cast<int>(video.pixelWidth);
      format.height = static_cast<int>(video.pixelHeight);
      format.extradata = track.codecPrivate;
      return format;
    }
    if (track.type != 2) {
      Decline("a track of type " + std::to_string(track.type));
      return std::nullopt;
    }
    format.kind = StreamKind::kAudio;
    // Without an Audio element its fields stay zero there; with one, they have defaults.
    AudioFields audio = track.audio.value_or(AudioFields{0, 0, 0, 0});
    if (audio.samplingFrequency < 0 || audio.samplingFrequency > INT_MAX || std::isnan(audio.samplingFrequency)) {
      audio.samplingFrequency = 8000;
    }
    // Has to follow the repair above, so that a negative rate without an output rate ends as 8000.
    // Without an Audio element both are 0, and the rate test further down declines the track.
    if (audio.outputSamplingFrequency == 0) audio.outputSamplingFrequency = audio.samplingFrequency;
    std::uint64_t channels = audio.channels;
    format.extradata = track.codecPrivate;
    // AAC without codec data fails this condition, falls through to the last branch and is
    // declined.
    if (codecId == "A_AAC" && !track.codecPrivate.empty()) {
      format.codec = "aac";
    } else if (codecId == "A_PCM/INT/LIT" || codecId == "A_PCM/INT/BIG") {
      const bool little = codecId == "A_PCM/INT/LIT";
      format.codec = little ? "pcm_s16le" : "pcm_s16be";
      // Only 8, 24 and 32 change the name; any other depth, 0 included, keeps the 16-bit one. A
      // single byte has no byte order, so 8 bits have one name for both.
      if (audio.bitDepth == 8) format.codec = "pcm_u8";
      if (audio.bitDepth == 24) format.codec = little ? "pcm_s24le" : "pcm_s24be";
      if (audio.bitDepth == 32) format.codec = little ? "pcm_s32le" : "pcm_s32be";
    } else if (codecId == "A_MS/ACM" && track.codecPrivate.size() >= 18) {
      // ff_get_wav_header on a WAVEFORMATEX; its rate gives way to the track's below.
      ByteReader wave(track.codecPrivate);
      // Swaps the two bytes U16 gives: 0x0600 becomes 6. Each call moves the reader on, so the one
      // whose result is dropped below is needed to reach the next field.
      const auto little16 = [&] {
        const std::uint16_t value = wave.U16();
        return static_cast<std::uint16_t>(value >> 8 | value << 8);
      };
      const std::uint16_t tag = little16();
      const std::uint16_t waveChannels = little16();
      const std::uint32_t rate = little16() | static_cast<std::uint32_t>(little16()) << 16;
      wave.Skip(6);  // byte rate, block alignment
      little16();    // bits per sample
      // The branch requires 18 bytes, so the subtraction cannot wrap. An announced size larger
      // than what is left is cut to it.
      const std::size_t extraSize = std::min<std::size_t>(little16(), track.codecPrivate.size() - 18);
      if (tag == 6) {
        format.codec = "pcm_alaw";
      } else if (tag == 7) {
        format.codec = "pcm_mulaw";
      } else {
        Decline("a WAVEFORMATEX of format " + std::to_string(tag));
        return std::nullopt;
      }
      if (rate == 0 || rate > INT_MAX) {
        Decline("a WAVEFORMATEX without a rate");  // the demuxer fails on it
        return std::nullopt;
      }
      // A channel count given here wins over the Audio element's; 0 leaves that one in place.
      if (waveChannels != 0) channels = waveChannels;
      // An announced size of 0 still keeps whatever follows the first 18 bytes.
      format.extradata = extraSize > 0 ? track.codecPrivate.substr(18, extraSize) : track.codecPrivate.substr(18);
    } else {
      Decline("audio codec " + codecId);
      return std::nullopt;
    }
    // Written as a negation so that NaN, for which both comparisons are false, is declined too.
    if (!(audio.outputSamplingFrequency > 0 && audio.outputSamplingFrequency <= INT_MAX)) {
      Decline("no audio rate");
      return std::nullopt;
    }
    format.sampleRate = static_cast<int>(audio.outputSamplingFrequency);
    format.channels = static_cast<int>(channels);
    format.channelLayout = DefaultChannelLayoutName(channels);
    // A rate of 0.5 passes the test above but is cut to 0 by the cast. Channel counts of 0 or
    // above 8 have no layout name, so a count too large for an int is declined here as well.
    if (format.sampleRate <= 0 || format.channelLayout.empty()) {
      Decline("an audio track without rate or channels of a usual layout");
      return std::nullopt;
    }
    return format;
  }

  Result<MediaInfo> Build() {
    MediaInfo info;
    // The scale is still 0 if there was no Info or it stored 0. It has to be set before
    // BuildStream, which multiplies by it.
    if (timeScale_ == 0) timeScale_ = 1000000;
    for (const TrackFields& track : tracks_) {
      std::optional<StreamFormat> format = BuildStream(track);
      if (!format) return MakeError(declined_);
      info.streams.push_back(std::move(*format));
    }

    // The file's duration, computed in double as there, then cut to whole microseconds.
    const double duration = std::isnan(duration_) ? 0 : duration_;
    // The scale is in nanoseconds: a duration of 5000 at 1000000 gives 5000 * 1000000 * 1000 /
    // 1000000 = 5000000 microseconds, or 5 seconds.
    const double microseconds = duration * static_cast<double>(timeScale_) * 1000 / 1000000;
    // Declines a duration that is missing, negative, infinite or under a microsecond. The upper
    // bound leaves room in 64 bits for ten ticks per microsecond.
    if (!(microseconds >= 1 && microseconds < 9.2e17)) return MakeError("no duration");
    info.duration = Ticks(static_cast<std::int64_t>(microseconds) * (Ticks::period::den / 1'000'000));

    // The chapters avpriv_new_chapter keeps: started, with an ID, later than the one before.
    std::uint64_t latestStart = 0;
    // Collects the IDs of the chapters that pass the filter, for the check of chapter tags further
    // down.
    std::unordered_set<std::uint64_t> ids;
    std::unordered_set<std::uint64_t> kept;
    for (const ChapterFields& chapter : chapters_) {
      // While latestStart is 0 nothing is compared, so several chapters at 0 all stay. Once one at
      // 5 s is kept, a following one at 5 s or earlier is dropped.
      if (chapter.start == kNoTimestamp || chapter.uid == 0 || (latestStart != 0 && chapter.start <= latestStart)) {
        continue;
      }
      if (chapter.end == kNoTimestamp) return MakeError("a chapter without an end");
      // Below 1 << 62 the casts stay positive and RescaleRounded has a result, so both optionals
      // can be dereferenced unchecked. A start of 1500000000 ns becomes 15000000 ticks.
      if (chapter.start >= (std::uint64_t{1} << 62) || chapter.end >= (std::uint64_t{1} << 62)) {
        return MakeError("a chapter time out of range");
      }
      if (chapter.start > chapter.end) return MakeError("a chapter that ends before it starts");
      if (!ids.insert(chapter.uid).second) return MakeError("two chapters with one ID");
      const std::optional<std::int64_t> start =
          RescaleRounded(static_cast<std::int64_t>(chapter.start), 10'000'000, 1'000'000'000);
      const std::optional<std::int64_t> end =
          RescaleRounded(static_cast<std::int64_t>(chapter.end), 10'000'000, 1'000'000'000);
      info.chapters.push_back({Ticks(*start), Ticks(*end), chapter.title.value_or("")});
      latestStart = chapter.start;
    }

    // The file's tags: title, muxing application and date from Info, then every global tag in
    // its order (matroska_read_header, matroska_convert_tags).
    metadata_.Set("title", title_);
    // Info's values are set before the tags, so a tag named TITLE or ENCODER replaces them. A
    // title or application that Info lacks sets nothing.
    metadata_.Set("encoder", muxingApp_);
    if (dateUtc_ && dateUtc_->size() == 8) {
      const auto nanoseconds = static_cast<std::int64_t>(UnsignedValue(*dateUtc_));
      // Matroska dates are signed nanoseconds from the start of 2001, while TimestampText takes
      // microseconds from 1970, hence the division and the offset. A stored 0 gives
      // 2001-01-01T00:00:00.000000Z.
      const std::optional<std::string> text = TimestampText(nanoseconds / 1000 + 978307200000000LL);
      if (!text) return MakeError("a date out of range");
      metadata_.Set("creation_time", *text);
    }
    for (TagFields& tag : tags_) {
      // Tags of an attachment (there is none), of a chapter, of a track are not the file's.
      if (tag.attachmentUid != 0) continue;
      if (tag.chapterUid != 0) {
        // Only kept chapters are in ids, so tags of a dropped chapter are ignored like those of an
        // unknown one.
        if (ids.contains(tag.chapterUid)) return MakeError("tags of a chapter");
        continue;
      }
      if (tag.trackUid != 0) continue;
      // ConvertTags moves strings out of tags_, which is why the loop takes non-const references.
      if (!ConvertTags(tag.simpleTags, tag.targetType)) return MakeError(declined_);
    }
    // ff_mkv_metadata_conv renames these two; kept out rather than followed.
    if (metadata_.Has("LEAD_PERFORMER") || metadata_.Has("PART_NUMBER")) return MakeError("a renamed tag");
    info.tags = metadata_.TakeTags();
    return info;
  }

  MediaFile& file_;
  std::string declined_;
  std::int64_t segmentStart_ = 0;
  std::vector<Level1> level1_;
  std::vector<SeekFields> seeks_;
  bool infoSeen_ = false;
  bool tracksSeen_ = false;
  bool chaptersSeen_ = false;
  std::uint64_t timeScale_ = 0;
  double duration_ = 0;
  std::optional<std::string> title_;
  std::optional<std::string> muxingApp_;
  std::optional<std::string> dateUtc_;
  std::vector<TrackFields> tracks_;
  std::vector<ChapterFields> chapters_;
  std::vector<TagFields> tags_;
  Dictionary metadata_;
};

}  // namespace

// These are the bytes of kEbmlHeader. A match says nothing about the document type, which
// ReadMatroskaHeader checks.
bool LooksLikeMatroska(std::string_view head) { return head.starts_with("\x1A\x45\xDF\xA3"); }

// Each call has a reader of its own, so no state carries over from one file to the next.
Result<MediaInfo> ReadMatroskaHeader(MediaFile& file) { return MatroskaReader(file).Read(); }

}  // namespace sequelle
