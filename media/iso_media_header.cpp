/*
 * Builds a MediaInfo from an MP4 or MOV file by reading its boxes directly. One pass over the top
 * level loads the few small boxes that matter into memory and steps over the rest by size. Nested
 * walks then fill one Track per trak and the shared tags, and a final step turns these into
 * streams, duration and tags. A failed check anywhere records a reason and unwinds through false
 * returns, so the caller gets either a whole answer or an error. Order matters: brands must be
 * known before the movie is parsed, and a track's time scale before its sample description.
 */
#include "media/iso_media_header.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_reader.h"
#include "media/libav_values.h"

// What each box changes is what libavformat 5.1's mov demuxer (libavformat/mov.c) makes of it,
// for the fields MediaInfo carries; the comments name its functions. Where it would read a box
// in a way that could change those fields and this reader does not follow it, the file is
// declined, so a file read here never gives another answer than libavformat would.

namespace sequelle {
namespace {

// Packs four characters with the first in the highest byte, the order in which a big-endian read
// yields them: "moov" becomes 0x6D6F6F76. The array parameter holds four characters and the
// terminating zero, so a literal of another length does not compile. Going through unsigned char
// matters for names such as "\251nam", whose first byte would otherwise be sign-extended where
// char is signed. Being constexpr, it can serve as a case label.
constexpr std::uint32_t Fourcc(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// Every box type the demuxer has a parser for (mov_default_parse_table). A box of another type
// is skipped there, so it is skipped here too; one of these that this reader does not handle in
// its place makes it decline.
constexpr auto kParsedTypes = [] {
  // New types can be added in any place, since the list is sorted below at compile time. Adding a
  // type makes each walk that has no case for it decline the file; removing one makes those walks
  // skip it silently.
  std::array types = {
      Fourcc("ACLR"), Fourcc("APRG"), Fourcc("AALP"), Fourcc("ARES"),    Fourcc("avss"), Fourcc("av1C"), Fourcc("chpl"),
      Fourcc("co64"), Fourcc("colr"), Fourcc("ctts"), Fourcc("dinf"),    Fourcc("DpxE"), Fourcc("dref"), Fourcc("edts"),
      Fourcc("elst"), Fourcc("enda"), Fourcc("fiel"), Fourcc("adrm"),    Fourcc("ftyp"), Fourcc("glbl"), Fourcc("hdlr"),
      Fourcc("ilst"), Fourcc("jp2h"), Fourcc("mdat"), Fourcc("mdhd"),    Fourcc("mdia"), Fourcc("meta"), Fourcc("minf"),
      Fourcc("moof"), Fourcc("moov"), Fourcc("mvex"), Fourcc("mvhd"),    Fourcc("SMI "), Fourcc("alac"), Fourcc("avcC"),
      Fourcc("pasp"), Fourcc("sidx"), Fourcc("stbl"), Fourcc("stco"),    Fourcc("stps"), Fourcc("strf"), Fourcc("stsc"),
      Fourcc("stsd"), Fourcc("stss"), Fourcc("stsz"), Fourcc("stts"),    Fourcc("stz2"), Fourcc("sdtp"), Fourcc("tkhd"),
      Fourcc("tfdt"), Fourcc("tfhd"), Fourcc("trak"), Fourcc("traf"),    Fourcc("tref"), Fourcc("tmcd"), Fourcc("chap"),
      Fourcc("trex"), Fourcc("trun"), Fourcc("udta"), Fourcc("wave"),    Fourcc("esds"), Fourcc("dac3"), Fourcc("dec3"),
      Fourcc("ddts"), Fourcc("wide"), Fourcc("wfex"), Fourcc("cmov"),    Fourcc("chan"), Fourcc("dvc1"), Fourcc("sgpd"),
      Fourcc("sbgp"), Fourcc("hvcC"), Fourcc("uuid"), Fourcc("Cin\216"), Fourcc("free"), Fourcc("----"), Fourcc("sinf"),
      Fourcc("frma"), Fourcc("senc"), Fourcc("saiz"), Fourcc("saio"),    Fourcc("pssh"), Fourcc("schm"), Fourcc("schi"),
      Fourcc("tenc"), Fourcc("dfLa"), Fourcc("st3d"), Fourcc("sv3d"),    Fourcc("dOps"), Fourcc("dmlp"), Fourcc("SmDm"),
      Fourcc("CoLL"), Fourcc("vpcC"), Fourcc("mdcv"), Fourcc("clli"),    Fourcc("dvcC"), Fourcc("dvvC"), Fourcc("dvwC"),
      Fourcc("kind"), Fourcc("SA3D"), Fourcc("SAND"), Fourcc("iloc"),    Fourcc("pcmC"), Fourcc("pitm"),
  };
  // IsParsedType searches by halves, which gives right answers only on a sorted array.
  std::sort(types.begin(), types.end());
  return types;
}();

// Tells a box that may be ignored from one that must stop the reading. Callers test their own
// handled types first, because those types are in the table too.
bool IsParsedType(std::uint32_t type) { return std::binary_search(kParsedTypes.begin(), kParsedTypes.end(), type); }

// User data and iTunes items that become a global tag as plain text (mov_read_udta_string).
struct TextKey {
  // Types are unique here but keys are not: "\251ART" and "\251aut" both give "artist". When a
  // file carries both, the one read later overwrites the tag.
  std::uint32_t type;
  const char* key;
};
constexpr TextKey kTextKeys[] = {
    {Fourcc("aART"), "album_artist"},
    {Fourcc("apID"), "account_id"},
    {Fourcc("catg"), "category"},
    {Fourcc("cprt"), "copyright"},
    {Fourcc("desc"), "description"},
    {Fourcc("keyw"), "keywords"},
    {Fourcc("ldes"), "synopsis"},
    {Fourcc("manu"), "make"},
    {Fourcc("modl"), "model"},
    {Fourcc("purd"), "purchase_date"},
    {Fourcc("soaa"), "sort_album_artist"},
    {Fourcc("soal"), "sort_album"},
    {Fourcc("soar"), "sort_artist"},
    {Fourcc("soco"), "sort_composer"},
    {Fourcc("sonm"), "sort_name"},
    {Fourcc("sosn"), "sort_show"},
    {Fourcc("tven"), "episode_id"},
    {Fourcc("tvnn"), "network"},
    {Fourcc("tvsh"), "show"},
    {Fourcc("\251ART"), "artist"},
    {Fourcc("\251PRD"), "producer"},
    {Fourcc("\251alb"), "album"},
    {Fourcc("\251aut"), "artist"},
    {Fourcc("\251chp"), "chapter"},
    {Fourcc("\251cmt"), "comment"},
    {Fourcc("\251com"), "composer"},
    {Fourcc("\251cpy"), "copyright"},
    {Fourcc("\251day"), "date"},
    {Fourcc("\251dir"), "director"},
    {Fourcc("\251dis"), "disclaimer"},
    {Fourcc("\251ed1"), "edit_date"},
    {Fourcc("\251enc"), "encoder"},
    {Fourcc("\251fmt"), "original_format"},
    {Fourcc("\251gen"), "genre"},
    {Fourcc("\251grp"), "grouping"},
    {Fourcc("\251hst"), "host_computer"},
    {Fourcc("\251inf"), "comment"},
    {Fourcc("\251lyr"), "lyrics"},
    {Fourcc("\251mak"), "make"},
    {Fourcc("\251mod"), "model"},
    {Fourcc("\251nam"), "title"},
    {Fourcc("\251ope"), "original_artist"},
    {Fourcc("\251prd"), "producer"},
    {Fourcc("\251prf"), "performers"},
    {Fourcc("\251req"), "playback_requirements"},
    {Fourcc("\251src"), "original_source"},
    {Fourcc("\251st3"), "subtitle"},
    {Fourcc("\251swr"), "encoder"},
    {Fourcc("\251too"), "encoder"},
    {Fourcc("\251trk"), "track"},
    {Fourcc("\251url"), "URL"},
    {Fourcc("\251wrn"), "warning"},
    {Fourcc("\251wrt"), "composer"},
    {Fourcc("\251xyz"), "location"},
};
// Items the demuxer reads as numbers, raw bytes, places or pictures: not followed here.
constexpr std::uint32_t kSpecialKeys[] = {
    Fourcc("@PRM"), Fourcc("@PRQ"), Fourcc("akID"), Fourcc("cpil"), Fourcc("disk"), Fourcc("egid"),
    Fourcc("FIRM"), Fourcc("gnre"), Fourcc("hdvd"), Fourcc("HMMT"), Fourcc("loci"), Fourcc("pcst"),
    Fourcc("pgap"), Fourcc("rtng"), Fourcc("stik"), Fourcc("trkn"), Fourcc("tves"), Fourcc("tvsn"),
};

// For the texts of declines only, not for comparing: each byte outside printable ASCII becomes
// '?', so "\251nam" is shown as "?nam".
std::string FourccText(std::uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((type >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// Mac Roman and UTF-8 agree on the bytes below 0x80, so a text that passes can be kept as it is
// without a conversion table. The cast is needed where char is signed, as a byte such as 0xE9
// would then be negative and pass.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// MPEG-4 AudioSpecificConfig bits, read as libavcodec's safe bit reader does: zeros past the end.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}
  // Looks ahead without moving, the highest bit first; the search for the sync extension and the
  // test on object type 29 depend on this. A count above 32 would push the first bits out of the
  // result.
  std::uint32_t Peek(int count) const {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | Bit(index_ + i);
    return value;
  }
  std::uint32_t Get(int count) {
    const std::uint32_t value = Peek(count);
    // The position moves on even past the end of the bytes, so left() can become negative; loops
    // must compare it with a bound and not with zero for equality.
    index_ += count;
    return value;
  }
  std::int64_t left() const { return static_cast<std::int64_t>(bytes_.size()) * 8 - index_; }

 private:
  std::uint32_t Bit(std::int64_t index) const {
    if (index >= static_cast<std::int64_t>(bytes_.size()) * 8) return 0;
    // Bit 0 is the top bit of the first byte: index 9 is byte 1 shifted right by 6, its second
    // highest bit.
    return (static_cast<unsigned char>(bytes_[static_cast<std::size_t>(index / 8)]) >> (7 - index % 8)) & 1;
  }
  std::string_view bytes_;
  std::int64_t index_ = 0;
};

struct AudioConfig {
  int objectType = 0;
  int sampleRate = 0;
  int channels = 0;
};

// ff_mpeg4audio_get_config_gb with its sync extension search; nullopt where it fails or where
// the demuxer would not call the codec AAC (MPEG-1 layers in MPEG-4, ALS).
std::optional<AudioConfig> ParseAudioSpecificConfig(std::string_view config) {
  // Indexed by the 4-bit rate field. 13 and 14 give 0, which ParseStsd later replaces by the
  // track's time scale if it has a usable one. Entry 15 is not looked up, since that value
  // announces an explicit rate.
  constexpr int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                    16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  // Indexed by the channel configuration, which is not a plain count: 7 means 8 channels and 11
  // means 7. A 0 leaves the count open, and Build declines the track unless a chan box supplies
  // one.
  constexpr int kChannels[14] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24};
  constexpr int kSbr = 5, kPs = 29, kErBsac = 22, kAls = 36;
  // For example, the bytes 12 10 (hex) read as 00010 0100 0010 and three spare bits: object type
  // 2, rate index 4, channel configuration 2, that is 44100 Hz stereo.
  BitReader bits(config);
  const auto objectType = [&] {
    const int type = static_cast<int>(bits.Get(5));
    // Five bits cannot hold types above 31, so 31 is an escape: six more bits are added to 32.
    // Type 36 is written as 31 followed by 4.
    return type == 31 ? 32 + static_cast<int>(bits.Get(6)) : type;
  };
  const auto sampleRate = [&] {
    const std::uint32_t index = bits.Get(4);
    return index == 0x0F ? static_cast<int>(bits.Get(24)) : kSampleRates[index];
  };
  AudioConfig read;
  read.objectType = objectType();
  read.sampleRate = sampleRate();
  const std::uint32_t channelConfig = bits.Get(4);
  // Values 14 and 15 lie past the table, so this must come before the lookup.
  if (channelConfig >= std::size(kChannels)) return std::nullopt;
  read.channels = kChannels[channelConfig];
  int extObjectType = 0;
  int extSampleRate = 0;
  // Explicit signalling: the type read first names an extension, and the extension's rate and the
  // core's own object type follow. For type 29 the bits ahead decide. When the low two of the next
  // three are not all zero while the low six of the next nine are, it is MP3 in MP4; the type then
  // stays 29 and is rejected further down.
  if (read.objectType == kSbr || (read.objectType == kPs && !((bits.Peek(3) & 0x03) && !(bits.Peek(9) & 0x3F)))) {
    extObjectType = kSbr;
    extSampleRate = sampleRate();
    read.objectType = objectType();
    // This object type carries an extra 4-bit extension channel configuration, which must be
    // consumed to keep the later bits in step.
    if (read.objectType == kErBsac) bits.Get(4);
  }
  if (read.objectType == kAls) return std::nullopt;
  if (extObjectType != kSbr) {
    // Backward-compatible signalling: the extension hides behind the core configuration, whose
    // length is not parsed here, so the 11-bit sync word is looked for at each bit position. At
    // least 16 bits must be left, enough for the sync word and the 5-bit object type after it.
    while (bits.left() > 15) {
      if (bits.Peek(11) == 0x2b7) {
        bits.Get(11);
        extObjectType = objectType();
        if (extObjectType == kSbr && bits.Get(1) == 1) extSampleRate = sampleRate();
        break;  // what follows (parametric stereo) does not change rate or channels
      }
      bits.Get(1);
    }
  }
  // The demuxer names these MPEG-4 object types mp3on4 and mp4als, not AAC.
  if (read.objectType == kPs || read.objectType == 32 || read.objectType == 33 || read.objectType == 34) {
    return std::nullopt;
  }
  // With spectral band replication the decoder puts out the extension's rate, not the core's: a
  // core at 24000 with an extension at 48000 is reported as 48000.
  if (extSampleRate != 0) read.sampleRate = extSampleRate;
  return read;
}

// The boxes in a container's payload, walked as the demuxer walks them below the top level
// (mov_read_default): each box must fit its container; fewer than 8 bytes left at the end are
// skipped there, and here.
struct Box {
  // The payload is a view into the parent's bytes, without the 8-byte header. It is valid only as
  // long as the string that ReadTopLevel loaded, so whatever outlives the walk has to be copied,
  // as extradata is.
  std::uint32_t type = 0;
  std::string_view payload;
};
class BoxList {
 public:
  explicit BoxList(std::string_view payload) : rest_(payload) {}
  // Returns false both at the regular end and at a box that does not fit; the caller must ask
  // fits() afterwards to tell them apart. A size of exactly 8 is a valid empty box. As each
  // accepted size is at least 8, the rest shrinks with every call and the walk ends.
  bool Next(Box& box) {
    if (rest_.size() < 8) return false;
    ByteReader header(rest_);
    const std::uint32_t size = header.U32();
    box.type = header.U32();
    if (size < 8 || size > rest_.size()) {  // 0 ("to the end") and 1 (64-bit) included
      fits_ = false;
      return false;
    }
    box.payload = rest_.substr(8, size - 8);
    rest_.remove_prefix(size);
    return true;
  }
  bool fits() const { return fits_; }

 private:
  std::string_view rest_;
  bool fits_ = true;
};

// One trak, with what the demuxer keeps of it (MOVStreamContext and the stream's parameters).
struct Track {
  // Stays at kData until a handler or a sample description sets it, and Build declines a track
  // left that way. The "seen" flags below serve to decline a repeated table, since a second one
  // would otherwise overwrite or add to the first.
  StreamKind kind = StreamKind::kData;  // the demuxer's starting codec_type
  int tkhdBoxes = 0;
  bool mdhdSeen = false;
  std::int64_t timeScale = 0;
  bool stsdSeen = false;
  std::string codec;  // libavcodec's name; "" while none
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  std::uint64_t layoutMask = 0;  // a layout by channel mask (from chan); 0: only the count is known
  std::string extradata;
  bool esdsSeen = false;
  // Bytes per sample across all channels. It is filled from PCM's format in stsd, or by stsz for
  // samples of one common size; 0 means that the sizes differ or are unknown.
  std::uint32_t sampleSize = 0;
  bool sttsSeen = false;
  std::uint32_t sttsEntries = 0;
  // Sum of the sample counts in stts. This, and not sampleCount from stsz, feeds packetsHint.
  std::int64_t frames = 0;
  bool stscSeen = false;
  std::uint32_t stscEntries = 0;
  // The first chunk of the last stsc entry. Entries must ascend, so it is also the highest chunk
  // number the table names as a start.
  std::uint32_t stscLastFirst = 0;
  bool stszSeen = false;
  std::uint32_t sampleCount = 0;
  bool stcoSeen = false;
  std::uint32_t chunkCount = 0;
};

// Holds what is collected across boxes: brands, tags, tracks, movie duration and the reason for a
// decline. The parse methods return false once the file is declined, and their callers pass that
// up without touching the reason. An object serves for one Read, as the flags are not reset and
// Build moves the tags out.
class IsoReader {
 public:
  explicit IsoReader(MediaFile& file) : file_(file) {}

  Result<MediaInfo> Read() {
    if (!ReadTopLevel()) return MakeError(declined_);
    return Build();
  }

 private:
  // Returns false so that a caller can decline in one expression, as in `size >= 8 ||
  // Decline(...)`: the reason is set only when the check fails.
  bool Decline(std::string why) {
    declined_ = std::move(why);
    return false;
  }
  // A box not handled where it is: skipped as the demuxer skips it, unless it has a parser there.
  bool Unhandled(const Box& box, std::string_view where) {
    // The place is part of the reason because the same type can be fine elsewhere: hdlr is handled
    // in mdia, minf and meta but declined directly in moov.
    if (IsParsedType(box.type)) return Decline(FourccText(box.type) + " in " + std::string(where));
    return true;
  }
  // Calls the handler for each box in file order and stops at the first false, whose reason is
  // already recorded. A box that does not fit is noticed only after those before it were handled,
  // so their effects on the track or tags remain; that does no harm, because the whole reading is
  // then given up.
  template <class Handle>
  bool Walk(std::string_view payload, std::string_view where, Handle&& handle) {
    BoxList boxes(payload);
    Box box;
    while (boxes.Next(box)) {
      if (!handle(box)) return false;
    }
    if (!boxes.fits()) return Decline("a box does not fit in " + std::string(where));
    return true;
  }

  // The top level, as mov_read_default walks the whole file: a box may run past the end of the
  // file (a cut-off mdat), a size of 0 runs to the end, 1 is followed by a 64-bit size.
  bool ReadTopLevel() {
    // Limits on what is loaded whole into memory. Boxes that are stepped over, mdat above all,
    // have no limit, since they cost one read of at most 16 bytes whatever their size.
    constexpr std::int64_t kMaxMoov = 64 * 1024 * 1024;
    constexpr std::int64_t kMaxSmallBox = 1024 * 1024;
    const std::int64_t fileSize = file_.size();
    std::int64_t total = 0;
    // Fewer than 8 bytes at the end cannot hold a box header and are ignored. Here `total` is the
    // offset of the next box; within the loop it moves past the header and then past the payload.
    while (total <= fileSize - 8) {
      const std::optional<std::string> header =
          file_.Read(total, static_cast<std::size_t>(std::min<std::int64_t>(16, fileSize - total)));
      if (!header) return Decline("the file cannot be read");
      ByteReader reader(*header);
      std::int64_t size = reader.U32();
      const std::uint32_t type = reader.U32();
      if (type == Fourcc("hoov")) return Decline("a hoov box");
      total += 8;
      if (size == 1 && total + 8 <= fileSize) {
        // The 64-bit size counts a header of 16 bytes. Eight are taken off here and eight more
        // below, as for any box: a stored size of 1000 leaves a payload of 984 while `total` has
        // moved on by 16.
        size = static_cast<std::int64_t>(reader.U64() - 8);
        total += 8;
      }
      // Eight is added since the common subtraction below takes it off again, leaving just the
      // bytes up to the end of the file.
      if (size == 0) size = fileSize - total + 8;
      // An impossible size ends the walk without declining. If a moov was met before it, the file
      // is still read; otherwise the check after the loop declines it.
      if (size < 0) break;
      size -= 8;
      if (size < 0) break;
      // Noted before the size is clipped to the file. A cut mdat is accepted, as nothing in it is
      // needed, but a cut moov, ftyp, meta or udta would be parsed from part of its bytes.
      const bool cut = size > fileSize - total;
      size = std::min(size, fileSize - total);
      if (type == Fourcc("moov") || type == Fourcc("ftyp") || type == Fourcc("meta") || type == Fourcc("udta")) {
        if (cut) return Decline(FourccText(type) + " runs past the end of the file");
        if (size > (type == Fourcc("moov") ? kMaxMoov : kMaxSmallBox)) return Decline("a large " + FourccText(type));
        const std::optional<std::string> payload = file_.Read(total, static_cast<std::size_t>(size));
        if (!payload) return Decline("the file cannot be read");
        bool read = false;
        if (type == Fourcc("moov")) {
          if (moovSeen_) return Decline("a second moov");
          read = ParseMoov(*payload);
          moovSeen_ = true;
        } else if (type == Fourcc("ftyp")) {
          read = ParseFtyp(*payload);
        } else if (type == Fourcc("meta")) {
          read = ParseMeta(*payload, false);
        } else {
          read = ParseUserData(*payload, false);
        }
        if (!read) return false;
      } else if (type == Fourcc("wide")) {
        // Below 8 bytes of payload there is no room for another box header inside, so it can be
        // stepped over as padding.
        if (size >= 8) return Decline("a wide box holding a box");  // mov_read_wide
      } else if (type != Fourcc("mdat") && type != Fourcc("free") && IsParsedType(type)) {
        return Decline(FourccText(type) + " at the top level");
      }
      total += size;
    }
    if (!moovSeen_) return Decline("no moov");
    return true;
  }

  // mov_read_ftyp: the brands become tags; a major brand other than "qt  " marks an ISO file.
  bool ParseFtyp(std::string_view payload) {
    // ParseAudioDescription chooses its layout by the brands, so they must be known before any
    // track is parsed. An ftyp after moov would come too late to have an effect, hence the
    // decline.
    if (ftypSeen_ || moovSeen_) return Decline("a second or late ftyp");
    ftypSeen_ = true;
    if (payload.size() < 8) return Decline("a short ftyp");
    const std::string major(CText(payload.substr(0, 4)));
    if (major == "avif" || major == "aaxc") return Decline("brand " + major);
    // Without an ftyp this is never reached and isom_ stays false, so the file is treated as
    // QuickTime.
    isom_ = major != "qt  ";
    tags_["major_brand"] = major;
    tags_["minor_version"] = std::to_string(ByteReader(payload.substr(4)).U32());
    compatibleBrands_ = CText(payload.substr(8));
    tags_["compatible_brands"] = compatibleBrands_;
    return true;
  }

  bool ParseMoov(std::string_view payload) {
    return Walk(payload, "moov", [&](const Box& box) {
      switch (box.type) {
        case Fourcc("mvhd"):
          return ParseMvhd(box.payload);
        case Fourcc("trak"):
          return ParseTrak(box.payload);
        case Fourcc("udta"):
          return ParseUserData(box.payload, false);
        case Fourcc("meta"):
          return ParseMeta(box.payload, false);
        case Fourcc("mdat"):
        case Fourcc("free"):
          return true;
        default:
          return Unhandled(box, "moov");
      }
    });
  }

  // mov_read_mvhd: the movie's duration becomes the file's; a creation time becomes a tag.
  bool ParseMvhd(std::string_view payload) {
    // Version 1 stores the times and the duration in 64 bits, version 0 in 32; the time scale has
    // 32 bits in both. All fields are read first and the length is tested once at the end, before
    // a tag is set.
    if (mvhdSeen_) return Decline("a second mvhd");
    mvhdSeen_ = true;
    ByteReader reader(payload);
    const int version = reader.U8();
    reader.U24();
    const std::int64_t created = version == 1 ? static_cast<std::int64_t>(reader.U64()) : reader.U32();
    reader.Skip(version == 1 ? 8 : 4);
    movieTimeScale_ = static_cast<std::int32_t>(reader.U32());
    // The duration is divided by this in Build, so it must not be zero or negative.
    if (movieTimeScale_ <= 0) movieTimeScale_ = 1;
    movieDuration_ = version == 1 ? static_cast<std::int64_t>(reader.U64()) : reader.U32();
    reader.Skip(80);  // rates, matrix, preview and next track: nothing of what is read here
    if (!reader.ok()) return Decline("a short mvhd");
    if (created != 0) {  // mov_metadata_creation_time: seconds since 1904, or since 1970 if small
      // A stored 3782844800 gives 1700000000 after the subtraction. A stored 1700000000 is below
      // the offset between the two epochs and is taken as it is, so both lead to the same tag.
      // Zero means not set and gives no tag.
      const std::int64_t unixTime = created >= 2082844800 ? created - 2082844800 : created;
      const std::optional<std::string> text =
          unixTime <= INT64_MAX / 1'000'000 ? TimestampText(unixTime * 1'000'000) : std::nullopt;
      if (!text) return Decline("a creation time past the year 9999");
      tags_["creation_time"] = *text;
    }
    return true;
  }

  bool ParseTrak(std::string_view payload) {
    // Added before parsing, so the order of the streams is the order of the trak boxes. The
    // reference stays valid because nothing below adds to tracks_: a trak inside a trak is
    // declined.
    tracks_.emplace_back();
    Track& track = tracks_.back();
    const bool read = Walk(payload, "trak", [&](const Box& box) {
      switch (box.type) {
        case Fourcc("tkhd"): {  // mov_read_tkhd: one per track; nothing of it is kept here
          if (++track.tkhdBoxes > 1) return Decline("a second tkhd");
          const bool large = !box.payload.empty() && box.payload[0] == 1;
          // In version 1 the creation time, modification time and duration each grow from 4 to 8
          // bytes, which makes the 12 bytes between 84 and 96.
          return box.payload.size() >= (large ? 96u : 84u) || Decline("a short tkhd");
        }
        case Fourcc("edts"):
          return Walk(box.payload, "edts", [&](const Box& inner) {
            return inner.type == Fourcc("elst") ? CheckElst(inner.payload) : Unhandled(inner, "edts");
          });
        case Fourcc("mdia"):
          return ParseMdia(box.payload, track);
        case Fourcc("udta"):
          return ParseUserData(box.payload, true);
        default:
          return Unhandled(box, "trak");
      }
    });
    if (!read) return false;
    // mov_read_trak's checks: a track missing a table keeps its stream; an stsc that names more
    // chunks than stco has fails the file.
    if (track.chunkCount == 0 && track.sttsEntries == 0 && track.stscEntries != 0) track.stscEntries = 0;
    // Chunks without timing, mapping or sample sizes, or samples without chunks. This test has to
    // wait until the whole trak is walked, since the tables may come in any order.
    const bool broken = (track.chunkCount != 0 && (track.sttsEntries == 0 || track.stscEntries == 0 ||
                                                   (track.sampleSize == 0 && track.sampleCount == 0))) ||
                        (track.chunkCount == 0 && track.sampleCount != 0);
    // If stco lists 10 chunks and the last stsc entry starts at chunk 12, the file is declined.
    // The test is skipped for a broken track, whose stream is kept.
    if (!broken && track.stscEntries != 0 && track.stscLastFirst > track.chunkCount) {
      return Decline("stsc names chunks stco does not have");
    }
    return true;
  }

  // mov_read_elst: fails on a negative duration; a size that does not match the count is read
  // leniently there, and declined here.
  bool CheckElst(std::string_view payload) {
    // Nothing of the edits reaches MediaInfo; they are checked only for what would make the
    // demuxer fail.
    ByteReader reader(payload);
    const int version = reader.U8();
    reader.U24();
    const std::int64_t count = static_cast<std::int32_t>(reader.U32());
    const std::int64_t entrySize = version == 1 ? 20 : 12;
    // The count is signed, so one above INT_MAX turns negative, gives a negative product and
    // cannot match the size. Entries have 20 bytes in version 1 (two 64-bit fields and a rate) and
    // 12 in version 0.
    if (!reader.ok() || static_cast<std::int64_t>(payload.size()) - 8 != count * entrySize) {
      return Decline("an elst of another size than its count");
    }
    // Version 0 durations are unsigned 32-bit values and cannot be negative, so its entries need
    // no look.
    for (std::int64_t i = 0; i < count && version == 1; ++i) {
      if (static_cast<std::int64_t>(reader.U64()) < 0) return Decline("an edit of negative duration");
      reader.Skip(12);
    }
    return true;
  }

  bool ParseMdia(std::string_view payload, Track& track) {
    return Walk(payload, "mdia", [&](const Box& box) {
      switch (box.type) {
        case Fourcc("mdhd"):
          return ParseMdhd(box.payload, track);
        case Fourcc("hdlr"):
          return ParseTrackHandler(box.payload, track);
        case Fourcc("minf"):
          return ParseMinf(box.payload, track);
        default:
          return Unhandled(box, "mdia");
      }
    });
  }

  // mov_read_mdhd: the track's time scale (an audio rate of last resort).
  bool ParseMdhd(std::string_view payload, Track& track) {
    // ParseStsd reads the time scale while it handles the sample description, so it helps only
    // when mdhd comes before minf. With the order reversed an audio rate of 0 stays 0, and Build
    // declines the track.
    if (track.mdhdSeen) return Decline("a second mdhd");
    track.mdhdSeen = true;
    ByteReader reader(payload);
    const int version = reader.U8();
    if (version > 1) return Decline("mdhd version " + std::to_string(version));
    reader.U24();
    reader.Skip(version == 1 ? 16 : 8);
    track.timeScale = static_cast<std::int32_t>(reader.U32());
    if (track.timeScale <= 0) track.timeScale = 1;
    reader.Skip((version == 1 ? 8 : 4) + 4);
    return reader.ok() || Decline("a short mdhd");
  }

  // mov_read_hdlr inside a track: the handler sets the stream's kind.
  bool ParseTrackHandler(std::string_view payload, Track& track) {
    if (payload.size() < 24) return Decline("a short hdlr");
    // Skips version, flags and the component type; the next four bytes are the handler type.
    ByteReader reader(payload.substr(8));
    switch (reader.U32()) {
      case Fourcc("vide"):
        track.kind = StreamKind::kVideo;
        return true;
      case Fourcc("soun"):
        track.kind = StreamKind::kAudio;
        return true;
      case Fourcc("m1a "):
      case Fourcc("subp"):
      case Fourcc("clcp"):
        return Decline("an MPEG-1 audio or subtitle handler");
      default:
        // Another handler leaves the kind as it is. That matters in minf, where QuickTime puts a
        // second hdlr describing the data reference: it must not undo the "vide" or "soun" from
        // mdia.
        return true;
    }
  }

  bool ParseMinf(std::string_view payload, Track& track) {
    return Walk(payload, "minf", [&](const Box& box) {
      switch (box.type) {
        case Fourcc("hdlr"):
          return ParseTrackHandler(box.payload, track);
        case Fourcc("dinf"):
          return Walk(box.payload, "dinf", [&](const Box& inner) {
            return inner.type == Fourcc("dref") ? CheckDref(inner.payload) : Unhandled(inner, "dinf");
          });
        case Fourcc("stbl"):
          return ParseStbl(box.payload, track);
        default:
          return Unhandled(box, "minf");
      }
    });
  }

  // mov_read_dref: its checks; an alias record (a file elsewhere) is declined.
  bool CheckDref(std::string_view payload) {
    ByteReader reader(payload);
    reader.Skip(4);
    const std::int64_t entries = static_cast<std::int32_t>(reader.U32());
    const std::int64_t size = static_cast<std::int64_t>(payload.size());
    // An entry takes at least 12 bytes, so a count far beyond the box is refused before the loop
    // starts.
    if (!reader.ok() || entries <= 0 || entries > (size - 1) / 12 + 1) return Decline("a bad dref");
    std::size_t at = 8;
    for (std::int64_t i = 0; i < entries; ++i) {
      ByteReader entry(payload.substr(std::min(at, payload.size())));
      const std::uint32_t entrySize = entry.U32();
      const std::uint32_t type = entry.U32();
      // Each size is held against what is left before `at` moves, so `at` never passes the end of
      // the payload and the subtraction cannot wrap.
      if (!entry.ok() || entrySize < 12 || entrySize > payload.size() - at) return Decline("a bad dref entry");
      if (type == Fourcc("alis") && entrySize > 150) return Decline("a dref alias record");
      at += entrySize;
    }
    return true;
  }

  bool ParseStbl(std::string_view payload, Track& track) {
    return Walk(payload, "stbl", [&](const Box& box) {
      switch (box.type) {
        case Fourcc("stsd"):
          return ParseStsd(box.payload, track);
        case Fourcc("stts"):
          return ParseStts(box.payload, track);
        case Fourcc("stss"):
        case Fourcc("stps"):
          return CheckCountedTable(box, 4);
        case Fourcc("ctts"):
          return CheckCountedTable(box, 8);
        case Fourcc("stsc"):
          return ParseStsc(box.payload, track);
        case Fourcc("stsz"):
          return ParseStsz(box.payload, track);
        case Fourcc("stco"):
          return ParseChunkOffsets(box.payload, 4, track);
        case Fourcc("co64"):
          return ParseChunkOffsets(box.payload, 8, track);
        case Fourcc("sdtp"):
          return box.payload.size() >= 4 || Decline("a short sdtp");
        case Fourcc("sgpd"): {  // mov_read_sgpd reads "sync" groups only, and may fail on them
          if (box.payload.size() < 8) return Decline("a short sgpd");
          return ByteReader(box.payload.substr(4)).U32() != Fourcc("sync") || Decline("an sgpd of sync samples");
        }
        case Fourcc("sbgp"):
          return CheckSbgp(box.payload);
        default:
          return Unhandled(box, "stbl");
      }
    });
  }

  // A table of `entrySize`-byte entries after a version and a count: the demuxer reads as many as
  // the count says, so the count must fit the box.
  bool CheckCountedTable(const Box& box, std::uint32_t entrySize) {
    ByteReader reader(box.payload);
    reader.Skip(4);
    const std::uint32_t entries = reader.U32();
    // Dividing what is left, rather than multiplying the count, avoids an overflow: with 40 bytes
    // left and 4-byte entries, up to 10 pass. The entries themselves are not read, as key frames
    // and composition offsets are not part of MediaInfo.
    if (!reader.ok() || entries > reader.remaining() / entrySize) return Decline("a short " + FourccText(box.type));
    return true;
  }

  bool CheckSbgp(std::string_view payload) {
    ByteReader reader(payload);
    const int version = reader.U8();
    reader.U24();
    const std::uint32_t grouping = reader.U32();
    if (!reader.ok()) return Decline("a short sbgp");
    if (grouping != Fourcc("rap ") && grouping != Fourcc("sync")) return true;  // not read there
    // Version 1 has a grouping parameter here that version 0 lacks; without this read it would be
    // taken for the entry count.
    if (version == 1) reader.U32();
    const std::uint32_t entries = reader.U32();
    if (!reader.ok() || entries > reader.remaining() / 8) return Decline("a short sbgp");
    return true;
  }

  // mov_read_stts: the samples it counts are the stream's frame count.
  bool ParseStts(std::string_view payload, Track& track) {
    if (track.sttsSeen) return Decline("a second stts");
    track.sttsSeen = true;
    ByteReader reader(payload);
    reader.Skip(4);
    const std::uint32_t entries = reader.U32();
    if (!reader.ok() || entries > reader.remaining() / 8) return Decline("a short stts");
    for (std::uint32_t i = 0; i < entries; ++i) {
      // Each entry is a sample count and a duration. Entries of (250, 512) and (1, 300) make 251
      // frames; the durations are not used.
      track.frames += reader.U32();
      reader.U32();
    }
    track.sttsEntries = entries;
    return true;
  }

  // mov_read_stsc: entries it would have to repair are declined.
  bool ParseStsc(std::string_view payload, Track& track) {
    if (track.stscSeen) return Decline("a second stsc");
    track.stscSeen = true;
    ByteReader reader(payload);
    reader.Skip(4);
    const std::uint32_t entries = reader.U32();
    if (!reader.ok() || entries > reader.remaining() / 12) return Decline("a short stsc");
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint32_t first = reader.U32();
      const std::uint32_t count = reader.U32();
      const std::uint32_t id = reader.U32();
      // The entry holds a first chunk, samples per chunk and a description number, all counted
      // from 1. Starting from a previous of 0 makes the first chunk at least 1, and the strict
      // comparison refuses duplicates as well as steps backwards.
      if (first <= previous || first > INT_MAX || count < 1 || count > INT_MAX || id < 1 || id > INT_MAX) {
        return Decline("an stsc entry to repair");
      }
      previous = first;
    }
    track.stscEntries = entries;
    track.stscLastFirst = previous;
    return true;
  }

  // mov_read_stsz: the sample count, and a size for all samples or one each.
  bool ParseStsz(std::string_view payload, Track& track) {
    if (track.stszSeen) return Decline("a second stsz");
    track.stszSeen = true;
    ByteReader reader(payload);
    reader.Skip(4);
    const std::uint32_t sampleSize = reader.U32();
    const std::uint32_t entries = reader.U32();
    if (!reader.ok()) return Decline("a short stsz");
    // A size that stsd derived from PCM is kept: 16-bit stereo stays at 4 even where stsz says
    // otherwise.
    if (track.sampleSize == 0) track.sampleSize = sampleSize;
    track.sampleCount = entries;
    // With a common size, or no samples at all, no table follows.
    if (sampleSize != 0 || entries == 0) return true;
    // The first bound works out at 67108847 entries, whatever the size of the box; the second
    // makes sure that the table is all there.
    if (entries >= (INT_MAX - 4 - 8 * 64) / 32 || entries > reader.remaining() / 4) return Decline("a short stsz");
    for (std::uint32_t i = 0; i < entries; ++i) {
      if (reader.U32() > INT_MAX) return Decline("a negative sample size");
    }
    return true;
  }

  bool ParseChunkOffsets(std::string_view payload, std::uint32_t entrySize, Track& track) {
    // One flag covers stco and co64, so a track that carries one of each is declined too. Only the
    // number of chunks is kept; the offsets are not checked against the file here.
    if (track.stcoSeen) return Decline("a second chunk offset table");
    track.stcoSeen = true;
    ByteReader reader(payload);
    reader.Skip(4);
    const std::uint32_t entries = reader.U32();
    if (!reader.ok() || entries > reader.remaining() / entrySize) return Decline("a short chunk offset table");
    track.chunkCount = entries;
    return true;
  }

  // mov_read_stsd and ff_mov_read_stsd_entries, for one sample description of the codecs below.
  bool ParseStsd(std::string_view payload, Track& track) {
    if (track.stsdSeen) return Decline("a second stsd");
    track.stsdSeen = true;
    ByteReader reader(payload);
    const int stsdVersion = reader.U8();
    reader.U24();
    const std::int64_t entries = static_cast<std::int32_t>(reader.U32());
    if (!reader.ok() || entries <= 0 || entries > static_cast<std::int64_t>(payload.size()) / 8 || entries > 1024) {
      return Decline("a bad stsd");
    }
    if (entries != 1) return Decline("more than one sample description");
    const std::int64_t size = reader.U32();
    const std::uint32_t format = reader.U32();
    // The size counts the description's own 8 bytes of size and format. These have already been
    // read, so they are added back to what remains. At least 16 bytes are needed for the part
    // common to all descriptions.
    if (!reader.ok() || size < 16 || size > static_cast<std::int64_t>(reader.remaining()) + 8) {
      return Decline("a bad sample description");
    }
    // Starts at the description's size field, after the 8 bytes of version and count. The offsets
    // in the two methods below count from there.
    const std::string_view entry = payload.substr(8, static_cast<std::size_t>(size));

    // mov_codec_id: the sample description's code decides the codec, and the stream's kind
    // where the handler left it open.
    std::string codec;
    StreamKind kind = StreamKind::kOther;
    switch (format) {
      case Fourcc("avc1"):
      case Fourcc("avc3"):
        codec = "h264";
        kind = StreamKind::kVideo;
        break;
      case Fourcc("hev1"):
      case Fourcc("hvc1"):
        codec = "hevc";
        kind = StreamKind::kVideo;
        break;
      case Fourcc("mp4a"):
        codec = "aac";
        kind = StreamKind::kAudio;
        break;
      case Fourcc("alaw"):
        codec = "pcm_alaw";
        kind = StreamKind::kAudio;
        break;
      case Fourcc("ulaw"):
        codec = "pcm_mulaw";
        kind = StreamKind::kAudio;
        break;
      case Fourcc("sowt"):
        codec = "pcm_s16le";
        kind = StreamKind::kAudio;
        break;
      case Fourcc("twos"):
        codec = "pcm_s16be";
        kind = StreamKind::kAudio;
        break;
      default:
        return Decline("sample description " + FourccText(format));
    }
    // A track whose handler was not recognised takes its kind from the codec; otherwise both must
    // agree, so "soun" with avc1 is declined.
    if (track.kind != StreamKind::kData && track.kind != kind) return Decline("a codec of another kind than its track");
    track.kind = kind;
    track.codec = codec;

    std::size_t children = 0;
    if (kind == StreamKind::kVideo) {
      if (!ParseVideoDescription(entry, track)) return false;
      children = 86;
    } else {
      const std::optional<std::size_t> end = ParseAudioDescription(entry, stsdVersion, track);
      if (!end) return false;
      children = *end;
    }
    // Eight bytes or fewer after the fixed fields cannot hold a box with content, so they are left
    // unread.
    if (entry.size() > children + 8) {
      const bool read = Walk(entry.substr(children), "a sample description",
                             [&](const Box& box) { return ParseDescriptionBox(box, track); });
      if (!read) return false;
    }
    // mov_finalize_stsd_codec: an audio rate the description leaves at 0 is the track's time scale.
    if (track.kind == StreamKind::kAudio && track.sampleRate == 0 && track.timeScale > 1) {
      track.sampleRate = static_cast<int>(track.timeScale);
    }
    return true;
  }

  // mov_parse_stsd_video, then ff_get_qtpalette, which leaves the reader 86 bytes in.
  bool ParseVideoDescription(std::string_view entry, Track& track) {
    if (entry.size() < 86) return Decline("a short video sample description");
    // The picture size sits at 32, after 16 bytes common to all descriptions and 16 of version,
    // vendor and quality fields.
    ByteReader reader(entry.substr(32));
    track.width = reader.U16();
    track.height = reader.U16();
    // The name field has 32 bytes: a length at 50 and up to 31 characters. A larger length is
    // clipped so that the comparison stays within the field.
    const std::size_t nameLength = std::min<std::size_t>(static_cast<unsigned char>(entry[50]), 31);
    if (entry.substr(51, nameLength).starts_with("Planar Y'CbCr 8-bit 4:2:0")) return Decline("a raw video name");
    // The low five bits give the depth, the next one marks greyscale. So 24 passes, while 40
    // (8-bit grey) becomes 8 and is declined like 8-bit colour.
    const int depth = ByteReader(entry.substr(82)).U16() & 0x1F;
    if (depth == 1 || depth == 2 || depth == 4 || depth == 8) return Decline("a palette");
    return true;
  }

  // mov_parse_stsd_audio: returns where the description's boxes start.
  std::optional<std::size_t> ParseAudioDescription(std::string_view entry, int stsdVersion, Track& track) {
    if (entry.size() < 36) {
      // Decline's false must not be returned directly: it would convert to an optional holding 0,
      // which the caller would take for a valid offset.
      Decline("a short audio sample description");
      return std::nullopt;
    }
    ByteReader reader(entry.substr(16));
    const int version = reader.U16();
    reader.Skip(6);  // revision, vendor
    track.channels = reader.U16();
    const int bits = reader.U16();
    reader.Skip(4);  // compression id, packet size
    // The rate is a 16.16 fixed-point number: 0xBB800000 is 48000.
    track.sampleRate = static_cast<int>(reader.U32() >> 16);
    std::size_t children = 36;
    // QuickTime's extra fields, where the demuxer reads them.
    if (!isom_ || compatibleBrands_.find("qt  ") != std::string::npos || (stsdVersion == 0 && version > 0)) {
      if (version == 1) {
        children = 52;
      } else if (version == 2) {
        Decline("a QuickTime sound description of version 2");
        return std::nullopt;
      }
    }
    if (entry.size() < children) {
      Decline("a short audio sample description");
      return std::nullopt;
    }
    if (track.codec == "pcm_s16le" || track.codec == "pcm_s16be") {
      const bool little = track.codec == "pcm_s16le";
      // The two codes name a byte order and stand for 16 bits by default; the depth field corrects
      // the name. Other depths leave it at 16 bits.
      if (bits == 8) track.codec = "pcm_s8";
      if (bits == 24) track.codec = little ? "pcm_s24le" : "pcm_s24be";
      if (bits == 32) track.codec = little ? "pcm_s32le" : "pcm_s32be";
    }
    // av_get_bits_per_sample: PCM's sample size, which the demuxer's checks of the tables use.
    int bytesPerSample = 0;
    if (track.codec == "pcm_alaw" || track.codec == "pcm_mulaw" || track.codec == "pcm_s8") bytesPerSample = 1;
    if (track.codec == "pcm_s16le" || track.codec == "pcm_s16be") bytesPerSample = 2;
    if (track.codec == "pcm_s24le" || track.codec == "pcm_s24be") bytesPerSample = 3;
    if (track.codec == "pcm_s32le" || track.codec == "pcm_s32be") bytesPerSample = 4;
    // 24-bit stereo gives 6. A compressed codec gives 0, which leaves the size to stsz.
    track.sampleSize = static_cast<std::uint32_t>(bytesPerSample * track.channels);
    return children;
  }

  bool ParseDescriptionBox(const Box& box, Track& track) {
    switch (box.type) {
      case Fourcc("avcC"):
        return track.codec == "h264" ? ParseGlobalHeader(box.payload, track) : Decline("avcC for " + track.codec);
      case Fourcc("hvcC"):
        return track.codec == "hevc" ? ParseGlobalHeader(box.payload, track) : Decline("hvcC for " + track.codec);
      case Fourcc("esds"):
        return track.codec == "aac" ? ParseEsds(box.payload, track) : Decline("esds for " + track.codec);
      case Fourcc("chan"):
        return track.kind == StreamKind::kAudio ? ParseChan(box.payload, track) : Decline("chan for video");
      case Fourcc("wave"):  // mov_read_wave: QuickTime's AAC keeps its esds in here
        if (track.codec != "aac" || box.payload.size() > (1u << 30)) return Decline("a wave box for " + track.codec);
        // Too short to hold a box with content. Otherwise the walk below picks out esds; a box of
        // a type not in the table, such as the zero-typed terminator, is skipped.
        if (box.payload.size() <= 8) return true;
        return Walk(box.payload, "wave", [&](const Box& inner) {
          switch (inner.type) {
            case Fourcc("frma"):  // mov_read_frma: only a warning where it names another format
              return inner.payload.size() >= 4 || Decline("a short frma");
            case Fourcc("esds"):
              return ParseEsds(inner.payload, track);
            default:
              return Unhandled(inner, "wave");
          }
        });
      case Fourcc("pasp"):
        return box.payload.size() >= 8 || Decline("a short pasp");
      case Fourcc("fiel"):
        return box.payload.size() >= 2 || Decline("a short fiel");
      case Fourcc("colr"): {  // mov_read_colr
        const std::string_view type = box.payload.substr(0, 4);
        // Four bytes name the type. "nclc" adds three 16-bit values, which makes 10, and "nclx"
        // one more byte for the range flag.
        const std::size_t needed = type == "nclx" ? 11 : type == "nclc" ? 10 : 4;
        return box.payload.size() >= needed || Decline("a short colr");
      }
      default:
        return Unhandled(box, "a sample description");
    }
  }

  // mov_read_glbl: the box's payload is the codec's private data.
  bool ParseGlobalHeader(std::string_view payload, Track& track) {
    if (payload.size() > (1u << 30)) return Decline("a huge codec header");
    if (payload.size() >= 10) {
      ByteReader reader(payload);
      const std::uint32_t size = reader.U32();
      if (reader.U32() == Fourcc("fiel") && size == payload.size()) return Decline("a fiel box in a codec header");
    }
    // An earlier header of two bytes or more must not be replaced. An empty or one-byte one counts
    // as none.
    if (track.extradata.size() > 1) return Decline("a second codec header");
    track.extradata = payload;
    return true;
  }

  // ff_mov_read_esds and ff_mp4_read_dec_config_descr: AAC's AudioSpecificConfig becomes the
  // private data and sets the rate and the channel count.
  bool ParseEsds(std::string_view payload, Track& track) {
    if (track.esdsSeen) return Decline("a second esds");
    track.esdsSeen = true;
    ByteReader reader(payload);
    const auto descriptor = [&](int& tag) {
      // A descriptor is a tag byte and a length in groups of seven bits, in up to four bytes, each
      // but the last with its high bit set. 81 00 (hex) is 128, and 80 80 80 05 is 5, a padded
      // form.
      tag = reader.U8();
      std::uint32_t length = 0;
      for (int i = 0; i < 4; ++i) {
        const int c = reader.U8();
        length = (length << 7) | (c & 0x7F);
        if (!(c & 0x80)) break;
      }
      return length;
    };
    reader.Skip(4);
    int tag = 0;
    descriptor(tag);
    if (tag == 0x03) {  // ES_Descriptor
      // Skips the stream's number, then optional fields announced by the flags: a stream it
      // depends on, a URL with its own length byte, and a clock stream. Missing one would shift
      // all that follows.
      reader.Skip(2);
      const int flags = reader.U8();
      if (flags & 0x80) reader.Skip(2);
      if (flags & 0x40) reader.Skip(reader.U8());
      if (flags & 0x20) reader.Skip(2);
    } else {
      reader.Skip(2);
    }
    // The lengths of the outer descriptors are not used; they nest, so the next one starts right
    // after the fixed fields.
    descriptor(tag);
    if (tag != 0x04) return Decline("an esds without a decoder configuration");
    const int objectTypeIndication = reader.U8();
    // Stream type, buffer size and the two bit rates: 1, 3, 4 and 4 bytes.
    reader.Skip(12);
    if (objectTypeIndication != 0x40 && objectTypeIndication != 0x66 && objectTypeIndication != 0x67 &&
        objectTypeIndication != 0x68) {
      return Decline("esds object type " + std::to_string(objectTypeIndication));
    }
    const std::uint32_t length = descriptor(tag);
    if (tag != 0x05) return Decline("an esds without decoder-specific information");
    if (length == 0 || length > (1u << 30)) return Decline("a bad AudioSpecificConfig");
    const std::string_view config = reader.Bytes(length);
    if (!reader.ok()) return Decline("a short esds");
    const std::optional<AudioConfig> audio = ParseAudioSpecificConfig(config);
    if (!audio) return Decline("an AudioSpecificConfig that is not plain AAC");
    track.extradata = config;
    // Overrides the count in the sample description, which may differ from the codec's own. The
    // mask is cleared so that a chan box read earlier cannot leave a layout that contradicts the
    // new count; a chan box read later is compared with it.
    track.channels = audio->channels;
    track.layoutMask = 0;
    track.sampleRate = audio->sampleRate;
    return true;
  }

  // mov_read_chan and ff_mov_read_chan: a layout that matches the channel count replaces it.
  bool ParseChan(std::string_view payload, Track& track) {
    if (payload.size() < 16) return true;  // ignored there
    ByteReader reader(payload.substr(4));
    const std::uint32_t tag = reader.U32();
    const std::uint32_t bitmap = reader.U32();
    const std::uint32_t descriptions = reader.U32();
    // Calculated in 64 bits, as 20 times a 32-bit count could wrap and let a false count through.
    if (payload.size() - 4 < 12 + std::uint64_t{descriptions} * 20) return true;  // ignored there
    if (descriptions != 0) return Decline("channel descriptions");
    constexpr std::uint64_t kMono = 0x4;    // front centre
    constexpr std::uint64_t kStereo = 0x3;  // front left and right
    std::uint64_t mask = 0;
    switch (tag) {
      case 0:  // use the descriptions: there are none
        break;
      case 1u << 16:  // use the bitmap
        mask = bitmap < 0x40000 ? bitmap : 0;
        break;
      // The upper 16 bits of a tag number the layout and the lower 16 give its channel count: 100
      // with one channel, 101 with two.
      case (100u << 16) | 1:
        mask = kMono;
        break;
      case (101u << 16) | 2:  // stereo, headphones, mid-side, XY, binaural
      case (102u << 16) | 2:
      case (104u << 16) | 2:
      case (105u << 16) | 2:
      case (106u << 16) | 2:
        mask = kStereo;
        break;
      default:
        return Decline("channel layout tag " + std::to_string(tag));
    }
    if (mask == 0) return true;
    const int count = std::popcount(mask);
    // A bitmap of 0x3 has two bits set: it applies to a stereo track, or to one whose count is
    // still 0, and leaves a mono track unchanged.
    if (track.channels != 0 && count != track.channels) return true;  // ignored there
    if (mask != kMono && mask != kStereo) return Decline("a channel layout other than mono and stereo");
    track.layoutMask = mask;
    track.channels = count;
    return true;
  }

  // User data (udta, and iTunes items in ilst): every text item becomes a global tag, also
  // those of a track's user data (mov_read_udta_string).
  bool ParseUserData(std::string_view payload, bool inTrack) {
    return Walk(payload, "udta", [&](const Box& box) { return ParseUserDataItem(box, false, inTrack); });
  }

  bool ParseUserDataItem(const Box& box, bool itunes, bool inTrack) {
    // meta and free are in the table of parsed types, so they have to be handled before the test
    // that declines those.
    if (box.type == Fourcc("meta")) return !inTrack ? ParseMeta(box.payload, false) : Decline("meta in a track");
    if (box.type == Fourcc("free")) return true;
    // Catches chpl as well, so a file with a chapter list in its user data is declined rather than
    // read without its chapters.
    if (IsParsedType(box.type)) return Decline(FourccText(box.type) + " in user data");
    const auto found = std::find_if(std::begin(kTextKeys), std::end(kTextKeys),
                                    [&](const TextKey& key) { return key.type == box.type; });
    if (found != std::end(kTextKeys)) return ParseText(box.payload, found->key, itunes);
    if (std::find(std::begin(kSpecialKeys), std::end(kSpecialKeys), box.type) != std::end(kSpecialKeys)) {
      return Decline("user data " + FourccText(box.type));
    }
    if (itunes && box.type == Fourcc("covr")) return Decline("cover art");
    return true;  // an item the demuxer does not keep
  }

  bool ParseText(std::string_view payload, const std::string& key, bool itunes) {
    ByteReader reader(payload);
    std::string value;
    std::string language;
    // The two forms differ: an iTunes item wraps its text in a "data" box with a type, while plain
    // user data has a 16-bit length and a language code before the text.
    if (itunes) {
      if (payload.size() <= 8) return Decline("a short iTunes item");
      const std::int64_t dataSize = static_cast<std::int32_t>(reader.U32());
      if (reader.U32() != Fourcc("data") || dataSize > static_cast<std::int64_t>(payload.size()) || dataSize < 16) {
        return true;  // not read there
      }
      const std::uint32_t dataType = reader.U32();
      reader.U32();
      // The size includes 16 bytes of header: size, name, type and locale. A size of 20 therefore
      // holds a text of four bytes, and the check above keeps the subtraction from going below
      // zero.
      const std::string_view bytes = reader.Bytes(static_cast<std::uint64_t>(dataSize - 16));
      if (dataType == 1 || dataType == 4) {
        value = CText(bytes);
      } else if (dataType == 0 || dataType == 3) {  // Mac Roman
        if (!IsAscii(bytes)) return Decline("a Mac Roman text");
        value = CText(bytes);
      } else if (dataType >= 21 && dataType <= 23) {
        return Decline("a number item");
      } else {
        return true;  // skipped there
      }
    } else {
      if (payload.size() <= 4) return Decline("a short user data text");
      const std::uint32_t length = reader.U16();
      const std::uint32_t languageCode = reader.U16();
      if (length > payload.size() - 4) return Decline("a user data text longer than its box");
      const std::string_view bytes = reader.Bytes(length);
      if (languageCode < 0x400) return Decline("a Macintosh language code");
      if (languageCode == 0x7FFF) {  // no language; Mac Roman text
        if (!IsAscii(bytes)) return Decline("a Mac Roman text");
      } else {
        for (int shift = 10; shift >= 0; shift -= 5)
          language += static_cast<char>(0x60 + ((languageCode >> shift) & 0x1F));
      }
      value = CText(bytes);
    }
    // Stored under the plain key, and under "title-eng" as well if a language is given. With
    // several languages the plain key holds the last one read. Tracks and the movie share one map,
    // so they overwrite each other too.
    tags_[key] = value;
    if (!language.empty() && language != "und") tags_[key + "-" + language] = value;
    return true;
  }

  // mov_read_meta: the boxes start at its hdlr, wherever that is found.
  bool ParseMeta(std::string_view payload, bool inTrack) {
    if (inTrack) return Decline("meta in a track");
    std::int64_t left = static_cast<std::int64_t>(payload.size());
    std::size_t at = 0;
    // Looks at each fourth byte for the name hdlr. An ISO meta starts with 4 bytes of version, so
    // the name is at 8 and the walk starts at 4; QuickTime's has none, so the name is at 4 and the
    // walk starts at 0.
    while (left > 8) {
      const std::uint32_t tag = ByteReader(payload.substr(at)).U32();
      at += 4;
      left -= 4;
      if (tag != Fourcc("hdlr")) continue;
      // The box's size field stands before its name, so a name at offset 0 leaves nothing to step
      // back to.
      if (at < 8) return Decline("a meta box starting with hdlr");
      return Walk(payload.substr(at - 8), "meta", [&](const Box& box) {
        switch (box.type) {
          case Fourcc("hdlr"):  // outside a track only "mdta" (QuickTime keys) matters
            if (box.payload.size() < 12) return Decline("a short hdlr");
            return ByteReader(box.payload.substr(8)).U32() != Fourcc("mdta") || Decline("QuickTime metadata keys");
          case Fourcc("ilst"):
            // Items of ilst share the handling of user data, with the flag that selects the iTunes
            // form of the text.
            return Walk(box.payload, "ilst", [&](const Box& item) { return ParseUserDataItem(item, true, false); });
          case Fourcc("free"):
            return true;
          default:
            return Unhandled(box, "meta");
        }
      });
    }
    return true;  // no hdlr: the demuxer reads nothing of it
  }

  Result<MediaInfo> Build() {
    if (!mvhdSeen_) return MakeError("no mvhd");
    MediaInfo info;
    // A track without a sample description has no picture size, or no rate and channels, so the
    // checks below decline it without asking for a codec.
    for (const Track& track : tracks_) {
      if (track.kind != StreamKind::kVideo && track.kind != StreamKind::kAudio) return MakeError("a track of no codec");
      StreamFormat format;
      format.kind = track.kind;
      format.codec = track.codec;
      format.extradata = track.extradata;
      if (track.kind == StreamKind::kVideo) {
        if (track.width <= 0 || track.height <= 0) return MakeError("a video track without a picture size");
        format.width = track.width;
        format.height = track.height;
      } else {
        if (track.sampleRate <= 0 || track.channels <= 0) return MakeError("an audio track without rate or channels");
        format.sampleRate = track.sampleRate;
        format.channels = track.channels;
        format.channelLayout =
            track.layoutMask != 0 ? ChannelLayoutName(track.layoutMask) : DefaultChannelLayoutName(track.channels);
        if (format.channelLayout.empty()) return MakeError("a channel count without a usual layout");
      }
      info.streams.push_back(std::move(format));
      // A negative hint means that none is known yet, so the first track with frames starts the
      // sum at 0. With tracks of 250 and 431 frames the hint is 681; if no track has frames it is
      // left as it was.
      if (track.frames > 0) info.packetsHint = (info.packetsHint < 0 ? 0 : info.packetsHint) + track.frames;
    }
    // A duration of 60060 at a time scale of 1000 gives 60060000 microseconds. The upper bound
    // leaves room for the multiplication into Ticks, up to ten of them per microsecond.
    const std::optional<std::int64_t> microseconds = RescaleRounded(movieDuration_, 1'000'000, movieTimeScale_);
    if (!microseconds || *microseconds <= 0 || *microseconds > INT64_MAX / 10) {
      return MakeError("no movie duration");  // the demuxer then takes the longest track's
    }
    info.duration = Ticks(*microseconds * (Ticks::period::den / 1'000'000));
    info.tags = std::move(tags_);
    return info;
  }

  MediaFile& file_;
  std::string declined_;
  bool ftypSeen_ = false;
  bool isom_ = false;  // a major brand other than QuickTime's
  std::string compatibleBrands_;
  bool moovSeen_ = false;
  bool mvhdSeen_ = false;
  std::int64_t movieTimeScale_ = 1;
  std::int64_t movieDuration_ = 0;
  std::map<std::string, std::string> tags_;
  std::vector<Track> tracks_;
};

}  // namespace

// A cheap test on the first 8 bytes, not a promise that the file can be read: ReadIsoMediaHeader
// may still decline it. Sizes 0 and 1 are let through because at the top level they mean "to the
// end" and "64-bit size follows". A shorter head gives false.
bool LooksLikeIsoMedia(std::string_view head) {
  ByteReader reader(head);
  const std::uint32_t size = reader.U32();
  const std::uint32_t type = reader.U32();
  if (!reader.ok() || (size != 0 && size != 1 && size < 8)) return false;
  return type == Fourcc("ftyp") || type == Fourcc("moov") || type == Fourcc("mdat") || type == Fourcc("free") ||
         type == Fourcc("skip") || type == Fourcc("wide");
}

// Makes a new reader for each call, so nothing carries over from one file to the next. An error
// here may mean just that the file is declined, not that it is damaged.
Result<MediaInfo> ReadIsoMediaHeader(MediaFile& file) { return IsoReader(file).Read(); }

}  // namespace sequelle
