/*
 * Checks what ReadRecordingName takes from a file name and the folders above it. Text flattens a
 * reading to one line, so a table row can state start, end, channel and camera as a single string.
 * The later tests cover a user's NamePattern, with its place in the order of forms and the
 * patterns it refuses, and the folder names IsTimeOrStoreFolder tells from a camera's.
 */
#include "join/recording_names.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace sequelle {
namespace {

// The kind of dating decides first: an invalid name shows no channel, though ReadRecordingName
// sets 01 for 01_20241318080000_20241318081000.
std::string Text(const RecordingName& name) {
  if (name.dating.kind == NameDating::Kind::kNoTime) return "undated";
  if (name.dating.kind == NameDating::Kind::kInvalidTime) return "invalid";
  const CivilTime start = ToCivil(name.dating.start);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", start.year, start.month, start.day, start.hour,
                                 start.minute, start.second);
  // The end is given by its time alone, so a recording that runs past midnight reads "23:55:00 to
  // 00:05:00".
  if (name.dating.end) {
    const CivilTime end = ToCivil(*name.dating.end);
    text += fmt::format(" to {:02}:{:02}:{:02}", end.hour, end.minute, end.second);
  }
  if (!name.channel.empty()) text += " channel " + name.channel;
  if (!name.camera.empty()) text += " camera " + name.camera;
  return text;
}

// The layouts of common cameras and recorders: the folders above the file (the nearest first)
// and its name without the extension.
TEST(RecordingNames, EachLayoutIsDatedByExactlyOneReadingOrLeftUndated) {
  // Month 13 is "invalid" in the name's own two forms, but a further form with an unreal date is
  // dropped, which leaves "undated". 2024_0718_080000_20240719090000 fits two forms, one starting
  // on the 18th at 08:00 and one on the 19th at 09:00, so neither is taken.
  const struct {
    std::vector<std::string_view> folders;
    std::string_view stem;
    std::string_view expected;
  } rows[] = {
      // The two forms of the name's own, as they were.
      {{}, "01_20240718080000_20240718081000", "2024-07-18 08:00:00 to 08:10:00 channel 01"},
      {{}, "20240718080000_20240718081000", "2024-07-18 08:00:00 to 08:10:00"},
      {{}, "01_20241318080000_20241318081000", "invalid"},
      // Recorders with a channel.
      {{}, "001_20240718080000_20240718081000", "2024-07-18 08:00:00 to 08:10:00 channel 001"},
      {{}, "RecM01_20240718_080000_081000_0A1B_5242880", "2024-07-18 08:00:00 to 08:10:00 channel 01"},
      {{}, "RecM02_20240718_235500_000500_0A1B_5242880", "2024-07-18 23:55:00 to 00:05:00 channel 02"},
      {{}, "ch01_20240718080000", "2024-07-18 08:00:00 channel 01"},
      {{}, "ch12_20240718080000_20240718081000", "2024-07-18 08:00:00 to 08:10:00 channel 12"},
      {{}, "IP_03_20240718080000123_MOTION", "2024-07-18 08:00:00 channel 03"},
      // The date in a folder above: the recorder's tree of day, channel, dav and hour folders.
      {{"08", "dav", "001", "2024-07-18"}, "08.00.00-08.10.00[M][0@0][0]", "2024-07-18 08:00:00 to 08:10:00"},
      {{"2024-07-18"}, "080000", "2024-07-18 08:00:00"},
      {{"cam1", "08", "2024-07-18"}, "05.30", "2024-07-18 08:05:30"},
      // A date and a time, after a word, a camera's name or nothing.
      {{}, "VID_20240718_080000", "2024-07-18 08:00:00"},
      {{}, "20240718_080000", "2024-07-18 08:00:00"},
      {{}, "Alarm_20240718-080000", "2024-07-18 08:00:00"},
      {{}, "frontdoor.20240718_080000", "2024-07-18 08:00:00 camera frontdoor"},
      {{}, "01_02_20240718120000_20240718121000", "2024-07-18 12:00:00"},
      {{}, "2024_0718_080000_001", "2024-07-18 08:00:00"},
      {{}, "2024-07-18_08-00-00", "2024-07-18 08:00:00"},
      // Not dated: no form, no real day, a folder form without its folders, two readings.
      {{}, "IMG_0001", "undated"},
      {{}, "20241318_080000", "undated"},
      {{}, "20240230_080000", "undated"},
      {{}, "080000", "undated"},
      {{"cam1", "2024-07-18"}, "05.30", "undated"},
      {{"2024-07-18"}, "25.00.00-25.10.00", "undated"},
      {{}, "2024_0718_080000_20240719090000", "undated"},
      // Digits of another script are no digits here.
      {{}, "VID_２０２４０７１８_０８００００", "undated"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stem);
    EXPECT_EQ(row.expected, Text(ReadRecordingName(row.stem, row.folders)));
  }
}

TEST(RecordingNames, AUsersOwnFormComesAfterTheNamesOwnTwoAndBeforeTheOthers) {
  // The groups are found by name, so the day may come first; without an ss group the seconds are
  // 0.
  const Result<NamePattern> own =
      NamePattern::Make(R"(^(?<camera>[a-z]+)-(?<dd>\d\d)\.(?<MM>\d\d)\.(?<yyyy>\d{4})-(?<HH>\d\d)h(?<mm>\d\d)$)");
  ASSERT_TRUE(own.ok()) << own.error().text;
  EXPECT_EQ("2024-07-18 08:05:00 camera garage", Text(ReadRecordingName("garage-18.07.2024-08h05", {}, &own.value())));
  // The pattern matches but the day is not real: "invalid" ends the search, and the further forms
  // are not tried.
  EXPECT_EQ("invalid", Text(ReadRecordingName("garage-31.02.2024-08h05", {}, &own.value())));
  EXPECT_EQ("2024-07-18 08:00:00 to 08:10:00 channel 01",
            Text(ReadRecordingName("01_20240718080000_20240718081000", {}, &own.value())));
  EXPECT_EQ("2024-07-18 08:00:00", Text(ReadRecordingName("VID_20240718_080000", {}, &own.value())));

  // Each reason is a fragment of the message. The empty pattern compiles but has no groups, so the
  // message names yyyy, the first one looked for.
  const struct {
    std::string_view pattern;
    std::string_view reason;
  } refused[] = {{"(?<yyyy>\\d{4})(?<MM>\\d\\d)", "dd"}, {"(?<yyyy>\\d{4}", "正则表达式"}, {"", "yyyy"}};
  for (const auto& row : refused) {
    SCOPED_TRACE(row.pattern);
    const Result<NamePattern> bad = NamePattern::Make(row.pattern);
    // Must stop the test on failure, since the error is read next.
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(std::string::npos, bad.error().text.find(row.reason)) << bad.error().text;
  }
}

// A store folder starts with a digit and holds nothing but digits, dots, underscores and hyphens,
// or is dav in any letter case. 1号机 starts with a digit but fails on the rest.
TEST(RecordingNames, FoldersOfDaysHoursAndChannelStoresAreNoCameras) {
  for (const std::string_view name : {"2024-07-18", "20240718", "2024071808", "08", "001", "dav", "DAV", "2024_07"}) {
    EXPECT_TRUE(IsTimeOrStoreFolder(name)) << name;
  }
  for (const std::string_view name : {"cam1", "front door", "site1", "1号机", "recordings", "ch01"}) {
    EXPECT_FALSE(IsTimeOrStoreFolder(name)) << name;
  }
}

}  // namespace
}  // namespace sequelle
