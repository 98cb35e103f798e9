/*
 * Checks that a DayRecord, the list of recordings a merged video holds, survives being written as
 * ffmpeg metadata and read back. The helpers build records; BuildFfmetadata or
 * BuildRecordForFfmpeg turns them into text or command-line options; and ReadDayRecord rebuilds a
 * record from the tags and chapters of a MediaInfo. Most tests get that MediaInfo from a small
 * in-process reader of the text, while the DayRecordFile tests at the end write real mkv and mp4
 * files with ffmpeg and probe them. Creation times pass through UTC, so the TZ variable is state
 * shared by writing and reading: it has to be set before the text is built and stay set until the
 * record is read.
 */
#include "merge/record_transport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string_view>

#include "media/media_probe.h"
#include "merge/concat.h"
#include "platform/process.h"
#include "tests/support.h"

namespace sequelle {
namespace {

using testing::ScopedEnv;

// Zones spelled out in POSIX form, so that no zone database is needed.
constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";
// POSIX counts these offsets westward from UTC, so the signs look reversed: CST-8 is eight hours
// ahead of UTC, and EST5 five hours behind.
constexpr char kShanghai[] = "CST-8";

// The result of MakeLocalDateTime is dereferenced unchecked, so pass only dates that exist in the
// calendar. A wall clock time that a zone skips, such as 02:30 on 2024-03-31 in Berlin, is still
// fine here, because no zone is involved until the creation time is written.
LocalDateTime At(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return *MakeLocalDateTime(CivilTime{year, month, day, hour, minute, second});
}
LocalDateTime OnTheDay(int hour, int minute = 0) { return At(2024, 7, 18, hour, minute); }

// A tick is 100 ns, so a microsecond is ten of them. The record and its chapters are written in
// whole microseconds, and a Ticks value that is no multiple of ten loses its last digit on the
// way.
Ticks Us(std::int64_t microseconds) { return Ticks(microseconds * 10); }
Ticks Ms(std::int64_t milliseconds) { return Us(milliseconds * 1000); }

// A digest counts as well formed only with 64 lower-case hex digits, so fill it with 0-9 or a-f
// when the record has to be readable again.
std::string Digest(char fill) { return std::string(64, fill); }

// Size and digest are fixed, and identity, modification time, camera and channel keep their
// defaults. Tests that compare the written text rely on this: such an entry shows 0:0:0 for the
// identity and two empty fields before the name.
RecordedSegment Segment(std::string name, Ticks offset, Ticks duration, LocalDateTime start) {
  return RecordedSegment{std::move(name), 35839, Digest('a'), start, offset, duration};
}

// Back-to-back segments of `each`, starting ten minutes apart from 08:00, each with its own
// size and digest.
DayRecord Contiguous(const std::vector<std::string>& names, Ticks each) {
  DayRecord record;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int index = static_cast<int>(i);
    // For index 1 and 2 s each this gives size 1001, a digest of 64 ones, start 08:10 and offset 2
    // s. Digests repeat from the 17th segment on, but sizes keep rising, so the two together still
    // tell segments apart.
    record.segments.push_back(RecordedSegment{names[i], 1000 + index, Digest("0123456789abcdef"[i % 16]),
                                              *AddSeconds(OnTheDay(8), 600 * index), each * index, each});
  }
  record.creation = OnTheDay(8);
  return record;
}

// Relies on the segments being in order of offset, since only the last one is looked at. A record
// without segments ends at zero.
Ticks EndOf(const DayRecord& record) {
  return record.segments.empty() ? Ticks(0) : record.segments.back().offset + record.segments.back().duration;
}

// The text read as libavformat's ffmetadata reader takes it: a backslash makes the next byte
// literal, an unescaped LF or CR ends the line, a line starting with ';' or '#' is a comment,
// the first unescaped '=' splits key from value, and "[CHAPTER]" opens a chapter. Lets the
// record's round trip be checked without running ffmpeg; the tests that do run it below agree.
MediaInfo ReadAsLibav(std::string_view text, Ticks duration) {
  MediaInfo info;
  info.duration = duration;
  // Points at the chapter opened last. Once it is set it stays set, so tags have to come before
  // the first chapter in the text. Growing the vector may move its elements, which is harmless
  // only because the pointer is renewed in the same statement that adds one.
  Chapter* chapter = nullptr;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t lineStart = at;
    std::string key;
    std::string value;
    bool inValue = false;
    // Stops on the line end without consuming it; the outer loop's increment then steps over it. A
    // CR followed by LF therefore yields an empty line, which is skipped further down.
    for (; at < text.size() && text[at] != '\n' && text[at] != '\r'; ++at) {
      // Only the first plain '=' splits. Later ones fall through and become part of the value, so
      // "a=b=c" gives key "a" and value "b=c".
      if (text[at] == '=' && !inValue) {
        inValue = true;
        continue;
      }
      // Steps onto the escaped byte, which is then appended without being tested, so an escaped
      // '=' never splits and an escaped line feed never ends the line. A backslash as the very
      // last byte of the text has nothing to escape and is kept.
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      (inValue ? value : key) += text[at];
    }
    // Looks at the raw first byte, not at the unescaped key, so a line starting with an escaped
    // '#' is no comment. The ";FFMETADATA1" header is dropped here as a comment too.
    if (at == lineStart || text[lineStart] == ';' || text[lineStart] == '#') continue;
    if (key == "[CHAPTER]" && !inValue) {
      chapter = &info.chapters.emplace_back();
    } else if (chapter != nullptr && key == "START") {
      // TIMEBASE is not interpreted: START and END are taken as microseconds, which is right only
      // while the writer keeps to 1/1000000. A value that is no number makes std::stoll throw and
      // fails the test.
      chapter->start = Us(std::stoll(value));
    } else if (chapter != nullptr && key == "END") {
      chapter->end = Us(std::stoll(value));
    } else if (chapter != nullptr && key == "title") {
      chapter->title = value;
    } else if (chapter == nullptr && inValue) {
      info.tags[key] = value;
    }
  }
  return info;
}

// The same end serves twice: as the limit for the chapters written, and as the duration the reader
// sees. Pass the end of the last segment if its duration is to come back unchanged.
std::optional<DayRecord> RoundTrip(const DayRecord& record, Ticks mediaEnd) {
  return ReadDayRecord(ReadAsLibav(BuildFfmetadata(record, mediaEnd), mediaEnd));
}

// Searches for a line feed before the text, so the very first line is never found. It works on the
// raw text and cuts at the next line feed even if that one is escaped. Without a further line feed
// the count becomes huge and substr runs to the end of the text.
std::string LineStartingWith(const std::string& text, const std::string& start) {
  const std::size_t at = text.find("\n" + start);
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Names a camera, a copy tool or a user may give a file: everything but '/' and NUL.
const std::vector<std::string> kAwkwardNames = {
    "01_20240718080000_20240718081000.mp4",
    "front door 2.mp4",
    "a=b;c#d\\e.mp4",
    "line\nbreak\rand\r\nboth.mp4",
    "监控 前门 录像.mp4",
    "latin1 caf\xE9 \xFF\xFE.mp4",
    "100% sure~!$&'()*+,:<>?@[]^`{|}.mp4",
    "\x01\x1F\x7F tab\there.mp4",
    "overlong \xC0\xAF surrogate \xED\xA0\x80 cut \xE7\x9B",
    "emoji \xF0\x9F\x93\xB7 and beyond \xF4\x90\x80\x80.mp4",
    "%41%2F already-encoded.mp4",
    "#starts-with-hash",
    ";starts-with-semicolon",
};

TEST(DayRecord, WritesTheFfmetadataTextOfATwoSegmentDay) {
  // The expected text holds a UTC time worked out for one zone, so the test means nothing where
  // changing TZ has no effect.
  if (!testing::CanSetThisProcesssZone()) GTEST_SKIP() << "TZ does not change the zone of a running process here";
  ScopedEnv zone("TZ", kShanghai);
  const std::string digest = "8f883270a0799b545c50da8a2f6a4029e093d16c60be8759c12c3093ec44bdb7";
  DayRecord record;
  record.segments = {
      {"01_20240718080000_20240718081000.mp4",
       35839,
       digest,
       OnTheDay(8),
       Ticks(0),
       Ms(2000),
       {2049, 131074},
       1721260800123456789},
      {"01_20240718081000_20240718082000.mp4", 35839, digest, OnTheDay(8, 10), Ms(2000), Ms(0)},
      {"01_20240718082000_20240718083000.mp4", 35839, digest, OnTheDay(8, 20), Ms(2000), Ms(2000)},
  };
  // Left out by the merge, and cut short: the file holds the one not at all, the other in part.
  record.segments[1].held = Held::kNot;
  record.segments[2].held = Held::kInPart;
  // The camera and channel of the first: encoded as a name is.
  record.segments[0].camera = "site 1/cam1";
  record.segments[0].channel = "01";
  // The number before the first '/' tells the form of the entries. Each entry then has offset in
  // microseconds, size, digest, identity with modification time, a letter for how much is held,
  // start, camera, channel and name, parted by single spaces. An empty camera and channel leave
  // three spaces in a row. There are three entries but two chapters: the second segment is empty
  // and shares its offset of 2 s with the third, whose start becomes the title.
  EXPECT_EQ(
      ";FFMETADATA1\n"
      "creation_time=2024-07-18T00:00:00Z\n"
      "SEQUELLE_RECORD=4/0 35839 " +
          digest +
          " 2049:131074:1721260800123456789 w 20240718080000 site%201%2Fcam1 01 "
          "01_20240718080000_20240718081000.mp4/2000000 35839 " +
          digest + " 0:0:0 n 20240718081000   01_20240718081000_20240718082000.mp4/2000000 35839 " + digest +
          " 0:0:0 p 20240718082000   01_20240718082000_20240718083000.mp4\n"
          "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=0\nEND=2000000\ntitle=2024-07-18 08:00:00\n"
          "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=2000000\nEND=4000000\ntitle=2024-07-18 08:20:00\n",
      BuildFfmetadata(record, Ms(4000)));
  const std::optional<DayRecord> back = RoundTrip(record, Ms(4000));
  ASSERT_TRUE(back.has_value());
  // The second segment has no chapter of its own, and the chapter at its offset says 08:20. Its
  // 08:10 can only come from the start kept in its entry.
  for (size_t i = 0; i < record.segments.size(); ++i) {
    EXPECT_EQ(record.segments[i].held, back->segments[i].held);
    EXPECT_EQ(record.segments[i].start, back->segments[i].start) << "kept whatever the chapters say";
    EXPECT_EQ(record.segments[i].camera, back->segments[i].camera);
    EXPECT_EQ(record.segments[i].channel, back->segments[i].channel);
  }
  // Durations are not written. They follow from the offsets: 2 s to 2 s gives zero for the second
  // segment, and the last one runs from 2 s to the end of the media at 4 s.
  EXPECT_EQ(Ms(0), back->segments[1].duration);
  EXPECT_EQ(Ms(2000), back->segments[2].duration);
}

// Spaces, control bytes, '%', '/' and the bytes ffmetadata treats specially become %XX, while
// well-formed UTF-8 stays readable. Malformed UTF-8 is encoded byte by byte, so a container that
// insists on valid text has nothing to change or reject.
TEST(DayRecord, EncodesNamesSoThatTheRecordStaysOneLineWithoutEscapes) {
  const struct {
    std::string name;
    std::string encoded;
  } rows[] = {
      {"监\xFF cam=2;#1.mp4", "监%FF%20cam%3D2%3B%231.mp4"},
      {"100%\\d", "100%25%5Cd"},
      {"tab\there\nCR\r", "tab%09here%0ACR%0D"},
      {"\x7F~!\"'", "%7F~!\"'"},
      {"caf\xC3\xA9 lone \xA9", "caf\xC3\xA9%20lone%20%A9"},  // é kept, a stray continuation byte not
      {"overlong \xC0\xAF", "overlong%20%C0%AF"},             // '/' in two bytes
      {"surrogate \xED\xA0\x80", "surrogate%20%ED%A0%80"},    // U+D800
      {"cut \xE7\x9B", "cut%20%E7%9B"},                       // 监 without its last byte
      {"\xF0\x9F\x93\xB7 \xF4\x90\x80\x80", "\xF0\x9F\x93\xB7%20%F4%90%80%80"},  // U+1F4F7; past U+10FFFF
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.encoded);
    DayRecord record;
    record.segments = {Segment(row.name, Ticks(0), Ms(1000), OnTheDay(8))};
    const std::string text = BuildFfmetadata(record, Ms(1000));
    // Comparing with the raw line also proves that no backslash was needed: an escape anywhere in
    // the name would show up here, before any reader could undo it.
    EXPECT_EQ("SEQUELLE_RECORD=4/0 35839 " + Digest('a') + " 0:0:0 w 20240718080000   " + row.encoded,
              LineStartingWith(text, "SEQUELLE_RECORD="));
    const std::optional<DayRecord> back = RoundTrip(record, Ms(1000));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(row.name, back->segments.at(0).name);
  }
}

TEST(DayRecord, EscapesSpecialBytesInEveryValueItWrites) {
  // The digest is written as given. Should it ever hold bytes that mean something to
  // ffmetadata, they stay inside the one tag line: no chapter or tag appears from them.
  DayRecord record;
  record.segments = {Segment("a.mp4", Ticks(0), Ms(1000), OnTheDay(8))};
  // Holds each byte that ffmetadata treats specially, plus text that would set a chapter's start
  // or open a new chapter if its line break were taken for real.
  record.segments[0].digest = "x=y;z#w\\v\nSTART=5\r[CHAPTER]";
  const std::string text = BuildFfmetadata(record, Ms(1000));
  const std::size_t from = text.find("SEQUELLE_RECORD=");
  // The value spans several raw lines, so the end of the tag has to be found by the real chapter
  // that follows. The "[CHAPTER]" inside the digest does not match, as it follows a CR and has no
  // TIMEBASE line after it.
  const std::size_t to = text.find("\n[CHAPTER]\nTIMEBASE");
  ASSERT_LT(from, to);
  EXPECT_EQ("SEQUELLE_RECORD=4/0 35839 x\\=y\\;z\\#w\\\\v\\\nSTART\\=5\\\r[CHAPTER] 0:0:0 w 20240718080000   a.mp4",
            text.substr(from, to - from));
  const MediaInfo read = ReadAsLibav(text, Ms(1000));
  EXPECT_EQ("4/0 35839 x=y;z#w\\v\nSTART=5\r[CHAPTER] 0:0:0 w 20240718080000   a.mp4", read.tags.at(kDayRecordTag));
  // The one chapter is that of the segment itself; a second one would mean that the digest had
  // broken out of its line.
  EXPECT_EQ(1u, read.chapters.size());
  EXPECT_FALSE(ReadDayRecord(read).has_value()) << "not a digest";
}

TEST(DayRecord, GivesBackTheSameRecordForEveryKindOfName) {
  ScopedEnv zone("TZ", kBerlin);
  // Offsets are multiples of a whole number of microseconds, so nothing is cut off and the records
  // can be compared as a whole. It needs no check that TZ takes effect: the creation time is
  // written and read in the same zone, whichever that is.
  const DayRecord record = Contiguous(kAwkwardNames, Us(1'234'567));
  const std::optional<DayRecord> back = RoundTrip(record, EndOf(record));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(record, *back);
}

// A chapter runs from its offset to the next distinct offset or to the end of the media, whichever
// is first. Of several segments at one offset the last gives the title. With media of 3 s, the
// segment at 2 s gets a chapter from 2 s to 3 s, and the one at 4 s gets none.
TEST(DayRecord, WritesOneChapterPerDistinctOffsetBelowTheEndOfTheMedia) {
  const auto chapter = [](Ticks start, Ticks end, const std::string& title) { return Chapter{start, end, title}; };
  const struct {
    std::string what;
    std::vector<RecordedSegment> segments;
    Ticks mediaEnd;
    std::vector<Chapter> chapters;
  } rows[] = {
      {"back to back",
       {Segment("a", Ticks(0), Ms(2000), OnTheDay(8)), Segment("b", Ms(2000), Ms(2000), OnTheDay(8, 10)),
        Segment("c", Ms(4000), Ms(2000), OnTheDay(8, 20))},
       Ms(6000),
       {chapter(Ticks(0), Ms(2000), "2024-07-18 08:00:00"), chapter(Ms(2000), Ms(4000), "2024-07-18 08:10:00"),
        chapter(Ms(4000), Ms(6000), "2024-07-18 08:20:00")}},
      // Matroska readers would drop a second chapter at 2 s; the one at 2 s shows what plays
      // there: c, the segment after the empty b.
      {"an empty segment in the middle",
       {Segment("a", Ticks(0), Ms(2000), OnTheDay(8)), Segment("b", Ms(2000), Ticks(0), OnTheDay(8, 10)),
        Segment("c", Ms(2000), Ms(2000), OnTheDay(8, 20))},
       Ms(4000),
       {chapter(Ticks(0), Ms(2000), "2024-07-18 08:00:00"), chapter(Ms(2000), Ms(4000), "2024-07-18 08:20:00")}},
      {"an empty segment first",
       {Segment("a", Ticks(0), Ticks(0), OnTheDay(8)), Segment("b", Ticks(0), Ms(2000), OnTheDay(8, 10))},
       Ms(2000),
       {chapter(Ticks(0), Ms(2000), "2024-07-18 08:10:00")}},
      // An END before START stops ffmpeg; in MP4 a chapter past the media makes the file longer.
      {"an empty segment at the end",
       {Segment("a", Ticks(0), Ms(2000), OnTheDay(8)), Segment("b", Ms(2000), Ticks(0), OnTheDay(8, 10))},
       Ms(2000),
       {chapter(Ticks(0), Ms(2000), "2024-07-18 08:00:00")}},
      {"media shorter than the segments",
       {Segment("a", Ticks(0), Ms(2000), OnTheDay(8)), Segment("b", Ms(2000), Ms(2000), OnTheDay(8, 10)),
        Segment("c", Ms(4000), Ms(2000), OnTheDay(8, 20))},
       Ms(3000),
       {chapter(Ticks(0), Ms(2000), "2024-07-18 08:00:00"), chapter(Ms(2000), Ms(3000), "2024-07-18 08:10:00")}},
      {"times below a microsecond are cut off",
       {Segment("a", Ticks(0), Ticks(12'345'678), At(2024, 2, 29, 23, 59, 59)),
        Segment("b", Ticks(12'345'678), Ticks(7), At(2024, 3, 1, 0, 0, 0)),
        Segment("c", Ticks(12'345'685), Ticks(10), At(2024, 3, 1, 0, 0, 1))},
       Ticks(12'345'695),
       {chapter(Ticks(0), Us(1'234'567), "2024-02-29 23:59:59"),
        chapter(Us(1'234'567), Us(1'234'568), "2024-03-01 00:00:00"),
        chapter(Us(1'234'568), Us(1'234'569), "2024-03-01 00:00:01")}},
      {"no segments", {}, Ms(1000), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The creation time is left out because only the chapters are compared; their titles come from
    // the segments' starts and take no part in the conversion to UTC.
    const std::string text = BuildFfmetadata(DayRecord{row.segments, std::nullopt}, row.mediaEnd);
    EXPECT_EQ(row.chapters, ReadAsLibav(text, row.mediaEnd).chapters) << text;
  }
}

TEST(DayRecord, WritesTheCreationTimeAsTheUtcInstantOfTheLocalWallClockTime) {
  if (!testing::CanSetThisProcesssZone()) GTEST_SKIP() << "TZ does not change the zone of a running process here";
  const struct {
    const char* zone;
    LocalDateTime local;
    std::string utc;
    LocalDateTime readBack;
  } rows[] = {
      {"UTC0", OnTheDay(8), "2024-07-18T08:00:00Z", OnTheDay(8)},
      {kShanghai, OnTheDay(8), "2024-07-18T00:00:00Z", OnTheDay(8)},
      {kShanghai, At(2024, 1, 1, 5, 30, 9), "2023-12-31T21:30:09Z", At(2024, 1, 1, 5, 30, 9)},
      {kBerlin, OnTheDay(8), "2024-07-18T06:00:00Z", OnTheDay(8)},
      {kBerlin, At(2024, 1, 10, 8), "2024-01-10T07:00:00Z", At(2024, 1, 10, 8)},
      {kBerlin, At(2024, 3, 1, 0, 30), "2024-02-29T23:30:00Z", At(2024, 3, 1, 0, 30)},
      // 02:30 happens twice on the day summer time ends: the first one counts.
      {kBerlin, At(2024, 10, 27, 2, 30), "2024-10-27T00:30:00Z", At(2024, 10, 27, 2, 30)},
      {kNewYork, At(2024, 11, 3, 1, 30), "2024-11-03T05:30:00Z", At(2024, 11, 3, 1, 30)},
      // 02:30 never happens on the day summer time begins: read with winter time's offset, it
      // is the instant the clocks showed 03:30.
      {kBerlin, At(2024, 3, 31, 2, 30), "2024-03-31T01:30:00Z", At(2024, 3, 31, 3, 30)},
      {kNewYork, At(2024, 3, 10, 2, 30), "2024-03-10T07:30:00Z", At(2024, 3, 10, 3, 30)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.utc);
    // Has to be in place before the text is built and until it is read, since both directions
    // convert with it. For Berlin in July, 08:00 is written as 06:00Z and read back as 08:00 with
    // the same two hours.
    ScopedEnv zone("TZ", row.zone);
    DayRecord record = Contiguous({"a.mp4"}, Ms(1000));
    record.creation = row.local;
    const std::string text = BuildFfmetadata(record, Ms(1000));
    EXPECT_EQ("creation_time=" + row.utc, LineStartingWith(text, "creation_time="));
    const std::optional<DayRecord> back = ReadDayRecord(ReadAsLibav(text, Ms(1000)));
    ASSERT_TRUE(back.has_value());
    // The time read back differs from the one given only in the two rows whose wall clock time
    // does not exist; the instant is the same, but its local form is one hour later.
    EXPECT_EQ(row.readBack, back->creation);
  }
}

TEST(DayRecord, TakesTheFirstSegmentsStartWhenNoCreationTimeIsGiven) {
  if (!testing::CanSetThisProcesssZone()) GTEST_SKIP() << "TZ does not change the zone of a running process here";
  ScopedEnv zone("TZ", kShanghai);
  DayRecord record = Contiguous({"a.mp4", "b.mp4"}, Ms(1000));
  record.creation.reset();
  // Moved away from 08:00, the creation time just removed, so that 01:15Z can only stem from the
  // first segment's start, 09:15 less eight hours.
  record.segments[0].start = OnTheDay(9, 15);
  EXPECT_EQ("creation_time=2024-07-18T01:15:00Z",
            LineStartingWith(BuildFfmetadata(record, Ms(2000)), "creation_time="));
  // With neither a creation time nor a segment there is nothing to derive one from, so the line is
  // left out altogether. The search text has no '=' so that a line with an empty value would be
  // found as well.
  EXPECT_EQ("", LineStartingWith(BuildFfmetadata(DayRecord{}, Ms(2000)), "creation_time"));
  EXPECT_EQ("creation_time=2024-07-18T00:00:00Z",
            LineStartingWith(BuildFfmetadata(DayRecord{{}, OnTheDay(8)}, Ms(2000)), "creation_time="));
}

TEST(DayRecord, ReadsTheCreationTimeInTheFormsContainersGiveBack) {
  if (!testing::CanSetThisProcesssZone()) GTEST_SKIP() << "TZ does not change the zone of a running process here";
  ScopedEnv zone("TZ", kShanghai);
  // All the readable forms name the same instant: 09:00 at +09:00 and 19:00 of the day before at
  // -05:00 are both 00:00Z, which is 08:00 in the zone set above. A fraction of a second is
  // dropped, and an offset needs both of its hour digits.
  const struct {
    std::string value;
    std::optional<LocalDateTime> local;
  } rows[] = {
      {"2024-07-18T00:00:00.000000Z", OnTheDay(8)},  // Matroska
      {"2024-07-18T00:00:00Z", OnTheDay(8)},         // MP4 with use_metadata_tags: as written
      {"2024-07-18T08:00:00+08:00", OnTheDay(8)},
      {"2024-07-18T09:00:00+0900", OnTheDay(8)},
      {"2024-07-17T19:00:00-05:00", OnTheDay(8)},
      {"2024-07-18 08:00:00", OnTheDay(8)},  // no zone: ffmpeg takes it as local time too
      {"2024-07-18T08:00:00", OnTheDay(8)},
      {"2024-07-18T00:00:00.5Z", OnTheDay(8)},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-07-18T00:00:00+8", std::nullopt},
      {"2024-07-18T00:00:00Zjunk", std::nullopt},
      {"2024-07-18X00:00:00Z", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    MediaInfo info = ReadAsLibav(BuildFfmetadata(Contiguous({"a.mp4"}, Ms(1000)), Ms(1000)), Ms(1000));
    // Replaces the tag in an otherwise good record, so that any difference in the outcome comes
    // from this value alone.
    info.tags["creation_time"] = row.value;
    const std::optional<DayRecord> record = ReadDayRecord(info);
    ASSERT_TRUE(record.has_value()) << "a bad creation time leaves the record readable";
    EXPECT_EQ(row.local, record->creation);
  }
}

TEST(DayRecord, GivesNothingForAFileWithoutARecordOrWithAMalformedOne) {
  const std::string d = Digest('0');
  const std::string entry = "0 10 " + d + " a.mp4";
  // A record is taken whole or not at all: one bad field in one entry refuses everything, so a
  // merge cannot act on half a list. The offset 922337203685477581 is the smallest that overflows,
  // since ten times it ends in 810 while the largest 64-bit value ends in 807.
  const std::optional<std::string> rows[] = {
      std::nullopt,  // a day file made by hand, or by an earlier version
      "",
      "1",
      "2/" + entry,
      "1/" + entry + "/",
      "1//" + entry,
      "1/x 10 " + d + " a.mp4",
      "1/-1 10 " + d + " a.mp4",
      "1/+1 10 " + d + " a.mp4",
      "1/0 -10 " + d + " a.mp4",
      "1/0 1e3 " + d + " a.mp4",
      "1/99999999999999999999 10 " + d + " a.mp4",
      "1/922337203685477581 10 " + d + " a.mp4",  // as 100-ns ticks past the 64-bit range
      "1/0 99999999999999999999 " + d + " a.mp4",
      "1/0 10 " + Digest('A') + " a.mp4",
      "1/0 10 " + d.substr(1) + " a.mp4",
      "1/0 10 " + d + "0 a.mp4",
      "1/0 10 " + Digest('g') + " a.mp4",
      "1/0 10 " + d,
      "1/0 10 " + d + " ",
      "1/0 10 " + d + " a b.mp4",
      "1/0  10 " + d + " a.mp4",
      "1/0 10 " + d + " a%",
      "1/0 10 " + d + " a%4",
      "1/0 10 " + d + " a%G1",
      "1/0 10 " + d + " a%2Fb",                                   // a name cannot hold '/'
      "1/0 10 " + d + " a%00b",                                   // nor NUL
      "1/2000000 10 " + d + " a.mp4/1000000 10 " + d + " b.mp4",  // offsets going back
      "2/0 10 " + d + " 1:2 a.mp4",                               // an identity without its time
      "2/0 10 " + d + " 1:2:3:4 a.mp4",
      "2/0 10 " + d + " 1:-2:3 a.mp4",
      "2/0 10 " + d + " x:2:3 a.mp4",
      "2/0 10 " + d + " 1:2:3",
      "3/0 10 " + d + " 1:2:3 a.mp4",    // without how much of it the file holds
      "3/0 10 " + d + " 1:2:3 x a.mp4",  // held neither whole, in part nor not at all
      "3/0 10 " + d + " 1:2:3 w",
      "4/0 10 " + d + " 1:2:3 w 20240718080000 a.mp4",         // without camera and channel
      "4/0 10 " + d + " 1:2:3 w 20241318080000   a.mp4",       // no real start
      "4/0 10 " + d + " 1:2:3 w 2024071808000 cam1 01 a.mp4",  // a start of 13 digits
      "4/0 10 " + d + " 1:2:3 w 20240718080000 cam%2 01 a.mp4",
  };
  for (const std::optional<std::string>& row : rows) {
    SCOPED_TRACE(row.value_or("(no tag)"));
    MediaInfo info;
    info.duration = Ms(4000);
    info.tags["ENCODER"] = "Lavf59.27.100";
    // A good chapter is always present, to show that chapters without a readable record tag are
    // not enough to make up a record.
    info.chapters = {Chapter{Ticks(0), Ms(4000), "2024-07-18 08:00:00"}};
    if (row) info.tags[kDayRecordTag] = *row;
    EXPECT_FALSE(ReadDayRecord(info).has_value());
  }
  MediaInfo old;
  // Older forms have to stay readable, because day files written with them remain on disk. Fields
  // they lack get defaults: an empty identity here, and a segment held whole further down.
  old.tags[kDayRecordTag] = "1/" + entry;  // written before identities were kept
  ASSERT_TRUE(ReadDayRecord(old).has_value());
  EXPECT_EQ("a.mp4", ReadDayRecord(old)->segments.at(0).name);
  EXPECT_EQ(FileIdentity{}, ReadDayRecord(old)->segments.at(0).identity);
  MediaInfo second;
  second.tags[kDayRecordTag] = "2/0 10 " + d + " 1:2:3 a.mp4";  // written before holding was recorded
  ASSERT_TRUE(ReadDayRecord(second).has_value());
  EXPECT_EQ(Held::kWhole, ReadDayRecord(second)->segments.at(0).held);
  MediaInfo empty;
  // The slash matters: "3/" is a list with nothing in it, while a bare "1" in the rows above is
  // refused.
  empty.tags[kDayRecordTag] = "3/";
  ASSERT_TRUE(ReadDayRecord(empty).has_value()) << "a record of no segments is a record";
  EXPECT_TRUE(ReadDayRecord(empty)->segments.empty());
}

TEST(DayRecord, TakesEachStartFromTheChapterAtItsOffset) {
  // What MP4 gives back: chapter times rounded to milliseconds, each end the next start.
  const std::string d = Digest('0');
  // The first form keeps no start in its entries, so the starts must be found elsewhere. Segments
  // b and c share the offset 1234567, which makes b empty.
  const std::string value = "1/0 10 " + d + " a/1234567 11 " + d + " b/1234567 12 " + d + " c/2500000 13 " + d + " d";
  const auto chapter = [](Ticks start, Ticks end, const std::string& title) { return Chapter{start, end, title}; };
  const struct {
    std::string what;
    std::vector<Chapter> chapters;
    std::vector<LocalDateTime> starts;
    Ticks lastDuration;
  } rows[] = {
      {"every chapter there",
       {chapter(Ticks(0), Ms(1235), "2024-07-18 08:00:00"), chapter(Ms(1235), Ms(2500), "2024-07-18 08:20:00"),
        chapter(Ms(2500), Ms(3000), "2024-07-18 08:30:00")},
       {OnTheDay(8), OnTheDay(8, 20), OnTheDay(8, 20), OnTheDay(8, 30)},
       Ms(500)},
      {"no chapters: the creation time, then the segment before",
       {},
       {OnTheDay(7), OnTheDay(7), OnTheDay(7), OnTheDay(7)},
       Ms(3050) - Us(2'500'000)},
      {"a chapter 1.5 ms early, and a title that is no time",
       {chapter(Ticks(0), Ms(1233), "2024-07-18 08:00:00"), chapter(Ms(1233), Ms(2500), "2024-07-18 08:20:00"),
        chapter(Ms(2500), Ms(3000), "Chapter 3")},
       {OnTheDay(8), OnTheDay(8), OnTheDay(8), OnTheDay(8)},
       Ms(500)},
      {"chapters moved with the media by 128 ms (from the concat list)",
       {chapter(Ms(128), Ms(1363), "2024-07-18 08:00:00"), chapter(Ms(1363), Ms(2628), "2024-07-18 08:20:00"),
        chapter(Ms(2628), Ms(3128), "2024-07-18 08:30:00")},
       {OnTheDay(8), OnTheDay(8, 20), OnTheDay(8, 20), OnTheDay(8, 30)},
       Ms(500)},
      {"a chapter more than 0.5 s late belongs to no segment",
       {chapter(Ticks(0), Ms(1235), "2024-07-18 08:00:00"), chapter(Ms(1235), Ms(3001), "2024-07-18 08:20:00"),
        chapter(Ms(3001), Ms(3050), "2024-07-18 08:30:00")},
       {OnTheDay(8), OnTheDay(8, 20), OnTheDay(8, 20), OnTheDay(8, 20)},
       Ms(550)},
  };
  // The chapter rows probe how far a chapter may lie from an offset. 1235 ms is accepted for
  // 1234.567 ms, 1233 ms is too early by 1.567 ms, and 3001 ms is 501 ms late for 2500 ms. A shift
  // common to all chapters is taken out first: 1363 less 128 is again 1235. A segment without a
  // usable chapter takes the start of the one before it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedEnv zone("TZ", "UTC0");
    MediaInfo info;
    info.duration = Ms(3050);
    info.tags[kDayRecordTag] = value;
    info.tags["creation_time"] = "2024-07-18T07:00:00Z";
    info.chapters = row.chapters;
    const std::optional<DayRecord> record = ReadDayRecord(info);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(4u, record->segments.size());
    std::vector<LocalDateTime> starts;
    for (const RecordedSegment& segment : record->segments) starts.push_back(segment.start);
    EXPECT_EQ(row.starts, starts);
    // The first three durations come from the offsets, not from the rounded chapters: 2500000 less
    // 1234567 is 1265433 microseconds.
    EXPECT_EQ(Us(1'234'567), record->segments[0].duration);
    EXPECT_EQ(Ticks(0), record->segments[1].duration);
    EXPECT_EQ(Us(1'265'433), record->segments[2].duration);
    // No offset follows the last segment. Its matching chapter gives 500 ms, from 2500 to 3000,
    // even if the title is unusable; without a matching chapter it runs to the end of the media,
    // 3050 less 2500.
    EXPECT_EQ(row.lastDuration, record->segments[3].duration);
  }
}

TEST(DayRecord, HoldsOnlyASegmentOfTheSameNameSizeAndDigest) {
  // The first entry gets size 1000 and a digest of zeros, the second size 1001 and a digest of
  // ones. The rows mix these to show that name, size and digest must all match within one entry.
  DayRecord record = Contiguous({"01_0800.mp4", "监控 \xFF.mp4"}, Ms(1000));
  const RecordedSegment& second = record.segments[1];
  const struct {
    std::string name;
    std::int64_t size;
    std::string digest;
    bool held;
  } rows[] = {
      {second.name, second.size, second.digest, true},
      {"01_0800.mp4", 1000, Digest('0'), true},
      {"01_0800.mp4", 1001, Digest('0'), false},  // the same name grown: a new recording
      {"01_0800.mp4", 1000, Digest('1'), false},
      {"01_0800.MP4", 1000, Digest('0'), false},
      {"01_0800.mp4", 1001, Digest('1'), false},  // the other entry's size and digest
      {"", 1000, Digest('0'), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + std::to_string(row.size));
    EXPECT_EQ(row.held, HoldsSegment(record, row.name, row.size, row.digest));
  }
  EXPECT_FALSE(HoldsSegment(DayRecord{}, "01_0800.mp4", 1000, Digest('0')));
}

TEST(DayRecord, HoldsAHardLinkUnderAnotherNameByItsFileAndItsTime) {
  DayRecord record = Contiguous({"01_0800.mp4"}, Ms(1000));
  record.segments[0].identity = {2049, 77};
  record.segments[0].modifiedNanoseconds = 1721260800000000000;
  // Asks the record that was read back, not the one built, so that the identity and the
  // modification time are shown to survive in the tag to the nanosecond.
  const std::optional<DayRecord> back = RoundTrip(record, Ms(1000));
  ASSERT_TRUE(back.has_value());
  const struct {
    FileIdentity identity;
    std::int64_t modified;
    std::string digest;
    bool held;
  } rows[] = {
      {{2049, 77}, 1721260800000000000, Digest('0'), true},
      {{2049, 77}, 1721260800000000001, Digest('0'), false},  // a new file that got the number
      {{2049, 78}, 1721260800000000000, Digest('0'), false},
      {{2050, 77}, 1721260800000000000, Digest('0'), false},
      {{2049, 77}, 1721260800000000000, Digest('1'), false},
      {{}, 0, Digest('0'), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.identity.inode);
    // The record has no such name, so only the identity can match. It counts together with the
    // modification time and the digest: one nanosecond more is another file. An empty identity
    // matches nothing by this way.
    EXPECT_EQ(row.held, HoldsSegment(*back, "01_1200.mp4", 1000, row.digest, row.identity, row.modified));
  }
}

TEST(DayRecord, AppendedKeepsTheOldEntriesAndMovesTheNewOnesBehindTheOldMedia) {
  const DayRecord old = Contiguous({"a.mp4", "b.mp4"}, Ms(2000));
  DayRecord added = Contiguous({"c.mp4", "d.mp4"}, Ms(2000));
  added.creation = OnTheDay(9);
  // The old file lasts longer than its segments add up to (AAC's last frame).
  const Ticks oldDuration = Ms(4128);
  const DayRecord both = Appended(old, oldDuration, added);
  ASSERT_EQ(4u, both.segments.size());
  EXPECT_EQ(old.segments[0], both.segments[0]);
  EXPECT_EQ(old.segments[1], both.segments[1]);
  for (int i = 0; i < 2; ++i) {
    RecordedSegment expected = added.segments[i];
    // New offsets count from the real duration of the old file, 4128 ms, and not from the 4000 ms
    // its segments add up to. Otherwise each new chapter would start 128 ms before its media.
    expected.offset = oldDuration + Ms(2000) * i;
    EXPECT_EQ(expected, both.segments[2 + i]);
  }
  EXPECT_EQ(old.creation, both.creation);

  // The gap goes to the old file's last chapter, which now runs from 2000 to 4128 ms, because a
  // chapter ends where the next one starts.
  const std::vector<Chapter> chapters = ReadAsLibav(BuildFfmetadata(both, Ms(8128)), Ms(8128)).chapters;
  std::vector<std::pair<Ticks, Ticks>> spans;
  for (const Chapter& chapter : chapters) spans.emplace_back(chapter.start, chapter.end);
  EXPECT_EQ((std::vector<std::pair<Ticks, Ticks>>{
                {Ticks(0), Ms(2000)}, {Ms(2000), Ms(4128)}, {Ms(4128), Ms(6128)}, {Ms(6128), Ms(8128)}}),
            spans);

  // The old creation time wins. If the old record has segments but no creation time, the result
  // has none either, and the first old segment's start is used on writing; taking the new one
  // would date the day too late. Only an empty old record lets the new creation time in.
  const struct {
    std::string what;
    DayRecord old;
    std::optional<LocalDateTime> creation;
  } rows[] = {
      {"old creation time", old, old.creation},
      {"old segments stand for it", DayRecord{old.segments, std::nullopt}, std::nullopt},
      {"an empty old record", DayRecord{}, added.creation},
      {"an empty old record with a creation time", DayRecord{{}, OnTheDay(6)}, OnTheDay(6)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.creation, Appended(row.old, oldDuration, added).creation);
  }
}

// Long names: each entry of the record takes about 200 bytes.
DayRecord LongNamed(int count, Ticks each) {
  std::vector<std::string> names;
  // Pads the number with zeros to 120 characters, which keeps the names distinct. 1500 entries of
  // more than 200 bytes exceed 300,000 bytes, more than two arguments of 128 KiB can take.
  for (int i = 0; i < count; ++i) names.push_back(fmt::format("{:0>120}.mp4", i));
  return Contiguous(names, each);
}

TEST(DayRecord, GoesOnTheCommandLineInPiecesOrInAFileWhenItIsTooLarge) {
  ScopedEnv zone("TZ", "UTC0");
  const DayRecord record = LongNamed(1500, Ms(1));
  const Ticks end = EndOf(record);
  const RecordForFfmpeg out = BuildRecordForFfmpeg(record, end);
  EXPECT_TRUE(out.ffmetadata.empty());

  // The options give the same tags and titles as the ffmetadata text, the record in pieces
  // that each fit in one argument.
  const MediaInfo fromText = ReadAsLibav(BuildFfmetadata(record, end), end);
  MediaInfo fromOptions;
  fromOptions.duration = end;
  std::vector<std::string> titles;
  // The options come as a flat list of name and value in turn, so the loop goes two at a time.
  for (std::size_t i = 0; i + 1 < out.outputOptions.size(); i += 2) {
    const std::string& option = out.outputOptions[i];
    const std::string& value = out.outputOptions[i + 1];
    const std::size_t equals = value.find('=');
    // Linux limits a single argument to 128 KiB including its closing NUL, hence strictly less.
    // This holds for each argument, apart from the limit on the whole command line.
    EXPECT_LT(value.size(), 128u * 1024) << option;
    if (option == "-metadata") {
      // Splits at the first '=' only and undoes no escapes: values given as options reach ffmpeg
      // literally, unlike those in the ffmetadata text.
      fromOptions.tags[value.substr(0, equals)] = value.substr(equals + 1);
    } else {
      EXPECT_EQ("-metadata:c:" + std::to_string(titles.size()), option);
      titles.push_back(value.substr(equals + 1));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"SEQUELLE_RECORD", "SEQUELLE_RECORD_2", "SEQUELLE_RECORD_3", "creation_time"}),
            [&] {
              std::vector<std::string> keys;
              for (const auto& [key, value] : fromOptions.tags) keys.push_back(key);
              return keys;
            }());
  // The pieces join without a separator, so a cut may fall inside an entry and the parts are
  // meaningless on their own.
  EXPECT_EQ(fromText.tags.at(kDayRecordTag), fromOptions.tags.at("SEQUELLE_RECORD") +
                                                 fromOptions.tags.at("SEQUELLE_RECORD_2") +
                                                 fromOptions.tags.at("SEQUELLE_RECORD_3"));
  ASSERT_EQ(fromText.chapters.size(), titles.size());
  // One "chapter ID START END" line per chapter, in microseconds.
  std::size_t i = 0;
  for (const std::string& line : testing::Lines(out.concatDirectives)) {
    ASSERT_LT(i, titles.size());
    const Chapter& chapter = fromText.chapters[i];
    // Chapter IDs count from 1 but the title options from 0, so "chapter 1" gets its title from
    // "-metadata:c:0". Ticks are divided by ten to give microseconds.
    EXPECT_EQ(fmt::format("chapter {} {}us {}us", i + 1, chapter.start.count() / 10, chapter.end.count() / 10), line);
    EXPECT_EQ(chapter.title, titles[i]);
    fromOptions.chapters.push_back({chapter.start, chapter.end, titles[i]});
    ++i;
  }
  EXPECT_EQ(titles.size(), i);
  // Tags and titles came from the options and times from the concat directives; only together do
  // they make up the record, and the reader joins the pieces itself.
  EXPECT_EQ(record, ReadDayRecord(fromOptions));

  // Too large for the room given: all of it as ffmetadata text, nothing on the command line.
  const RecordForFfmpeg large = BuildRecordForFfmpeg(record, end, 100'000);
  EXPECT_EQ(BuildFfmetadata(record, end), large.ffmetadata);
  EXPECT_TRUE(large.outputOptions.empty());
  EXPECT_TRUE(large.concatDirectives.empty());
}

// ---- Through real ffmpeg runs ----

class DayRecordFile : public ::testing::TestWithParam<std::string> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests below need no check of
  // their own for ffmpeg.
  void SetUp() override {
    if (!testing::CanMakeSegments() || !testing::HaveProgram("ffmpeg")) {
      GTEST_SKIP() << "ffmpeg is needed to write the day files";
    }
  }
  // Merges `files` into `target` with the record, as the merge will run it.
  MediaInfo Merge(const std::vector<std::string>& files, const DayRecord& record, Ticks mediaEnd,
                  const std::string& target) {
    const std::string list = target + ".list";
    const std::string meta = target + ".meta";
    testing::WriteFile(list, BuildConcatList(files).value());
    testing::WriteFile(meta, BuildFfmetadata(record, mediaEnd));
    const testing::RunResult run =
        testing::RunProgram(BuildFfmpegArguments("ffmpeg", list, target, AudioHandling::kCopy, GetParam(), meta));
    // Cannot be an ASSERT, since those return without a value and this method returns one. After a
    // failed run the probe still goes ahead and reports its own failure.
    EXPECT_EQ(0, run.exitCode) << run.output;
    return Probe(target);
  }
  MediaInfo Probe(const std::string& path) {
    Result<MediaInfo> info = ProbeMedia(path);
    EXPECT_TRUE(info.ok()) << info.error().text;
    // After a failed probe an empty MediaInfo lets the test go on to its own assertions instead of
    // reading a value that is not there.
    return info ? info.value() : MediaInfo{};
  }
  std::string Extension() const { return "." + GetParam(); }

  // GoogleTest makes a new fixture object for each test and each parameter, so files of the same
  // name never meet.
  testing::TempFolder folder_;
};

TEST_P(DayRecordFile, GivesBackTheRecordItWasWrittenWith) {
  ScopedEnv zone("TZ", kBerlin);
  const std::string segment = testing::MakeSegments(folder_.path(), "h264-aac", {"seg.mp4"})[0];
  // 13 segments of 0.1 s inside the 2 s of media: offsets in whole milliseconds, which MP4's
  // chapters keep exactly.
  const DayRecord record = Contiguous(kAwkwardNames, Ms(100));
  // The record need not describe the media truly: one real file stands for 13 segments, because
  // the merge passes the record on without comparing the two.
  const MediaInfo info = Merge({segment}, record, EndOf(record), folder_ / ("day" + Extension()));

  ASSERT_EQ(record.segments.size(), info.chapters.size());
  for (std::size_t i = 0; i < info.chapters.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record.segments[i].offset, info.chapters[i].start);
    // Starts are ten minutes apart, so six fill an hour: index 7 gives 8 + 1 hours and 1 * 10
    // minutes, 09:10.
    EXPECT_EQ(fmt::format("2024-07-18 {:02}:{:02}:00", 8 + i / 6, i % 6 * 10), info.chapters[i].title);
  }
  const std::optional<DayRecord> back = ReadDayRecord(info);
  ASSERT_TRUE(back.has_value()) << "tags: " << info.tags.size();
  // The comparison includes the last segment's 100 ms. Taken from the end of the 2 s of media it
  // would be about 800 ms, so the last chapter's end must come through the container as well.
  EXPECT_EQ(record, *back);
}

TEST_P(DayRecordFile, AnAppendKeepsTheOldRecordAndPutsTheNewPartAtTheOldDuration) {
  ScopedEnv zone("TZ", kShanghai);
  const std::vector<std::string> segments =
      testing::MakeSegments(folder_.path(), "h264-aac", {"01_0800.mp4", "01_0810.mp4"});
  const Ticks each = Probe(segments[0]).duration;
  const auto recordOf = [&](int index) {
    // Each record has a single segment, so Contiguous gives both of them size 1000, a digest of
    // zeros and the start 08:00. The start and creation time are therefore set again for the
    // second, while size and digest are what the check near the end asks for.
    DayRecord record = Contiguous({index == 0 ? "01_0800.mp4" : "01_0810.mp4"}, each);
    record.segments[0].start = OnTheDay(8, 10 * index);
    record.creation = OnTheDay(8, 10 * index);
    return record;
  };
  const MediaInfo day = Merge({segments[0]}, recordOf(0), each, folder_ / ("day" + Extension()));
  const MediaInfo part = Merge({segments[1]}, recordOf(1), each, folder_ / ("part" + Extension()));
  const std::optional<DayRecord> dayRecord = ReadDayRecord(day);
  const std::optional<DayRecord> partRecord = ReadDayRecord(part);
  ASSERT_TRUE(dayRecord.has_value());
  ASSERT_TRUE(partRecord.has_value());

  const DayRecord both = Appended(*dayRecord, day.duration, *partRecord);
  // Joins the two day files already written, as an append does, and not the segments. Both inputs
  // carry a record of their own, so this also shows that the combined one prevails in the result.
  const MediaInfo appended = Merge({folder_ / ("day" + Extension()), folder_ / ("part" + Extension())}, both,
                                   day.duration + EndOf(*partRecord), folder_ / ("both" + Extension()));

  const std::optional<DayRecord> back = ReadDayRecord(appended);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(2u, back->segments.size());
  EXPECT_EQ(day.duration, back->segments[1].offset);
  EXPECT_EQ(OnTheDay(8, 10), back->segments[1].start);
  EXPECT_EQ(OnTheDay(8), back->creation);
  for (const std::string name : {"01_0800.mp4", "01_0810.mp4"}) {
    EXPECT_TRUE(HoldsSegment(*back, name, 1000, Digest('0'))) << name;
  }
  ASSERT_EQ(2u, appended.chapters.size());
  // 5000 ticks are half a millisecond, the most that rounding to whole milliseconds can move a
  // chapter. The offset above is compared exactly, because it comes from the tag and not from the
  // chapter.
  EXPECT_NEAR(day.duration.count(), appended.chapters[1].start.count(), 5000);
  EXPECT_NEAR(std::chrono::duration<double>(day.duration + part.duration).count(),
              std::chrono::duration<double>(appended.duration).count(), 0.2);
}

TEST_P(DayRecordFile, GivesBackARecordPassedOnTheCommandLine) {
  // With too little room the record would go into ffmetadata text instead, and the test would no
  // longer exercise the command line.
  if (ArgumentRoom() < kRecordCommandLineLimit) {
    GTEST_SKIP() << "a command line here holds " << ArgumentRoom() << " bytes of arguments, too few for this record";
  }
  ScopedEnv zone("TZ", kBerlin);
  const std::string segment = testing::MakeSegments(folder_.path(), "h264-aac", {"seg.mp4"})[0];
  // 1500 segments of 1 ms: a record in three pieces, and more chapters than MP4's Nero list keeps.
  const DayRecord record = LongNamed(1500, Ms(1));
  const RecordForFfmpeg out = BuildRecordForFfmpeg(record, EndOf(record));
  ASSERT_TRUE(out.ffmetadata.empty());
  const std::string target = folder_ / ("day" + Extension());
  const std::string list = target + ".list";
  // The chapter directives follow the file entries in the same list, so no metadata file is needed
  // and its path stays empty in the call below.
  testing::WriteFile(list, BuildConcatList({segment}).value() + out.concatDirectives);
  const testing::RunResult run = testing::RunProgram(
      BuildFfmpegArguments("ffmpeg", list, target, AudioHandling::kCopy, GetParam(), "", out.outputOptions));
  // Stops here on failure, since there would be no usable file to probe, and cuts the output short
  // because ffmpeg may print the very long metadata.
  ASSERT_EQ(0, run.exitCode) << run.output.substr(0, 2000);
  const MediaInfo info = Probe(target);
  ASSERT_EQ(record.segments.size(), info.chapters.size());
  const std::optional<DayRecord> back = ReadDayRecord(info);
  ASSERT_TRUE(back.has_value()) << "tags: " << info.tags.size();
  ASSERT_EQ(record.segments.size(), back->segments.size());
  for (std::size_t i = 0; i < record.segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record.segments[i].name, back->segments[i].name);
    EXPECT_EQ(record.segments[i].offset, back->segments[i].offset);
    EXPECT_EQ(record.segments[i].start, back->segments[i].start);
  }
  EXPECT_EQ(record.creation, back->creation);
}

// Runs each DayRecordFile test once per container. The value is both the file extension and the
// format handed to BuildFfmpegArguments.
INSTANTIATE_TEST_SUITE_P(Containers, DayRecordFile, ::testing::Values("mkv", "mp4"));

}  // namespace
}  // namespace sequelle
