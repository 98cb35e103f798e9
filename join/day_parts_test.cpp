/*
 * Checks how segments are grouped and numbered, when a format fits a part on disk, and how part
 * files are named and recognised. The formats are built in memory by Format and the paths are
 * plain text, so no media files are needed.
 */
#include "join/day_parts.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

// Builds a format with the video at streams[0] and, unless `audioCodec` is empty, 8000 Hz audio at
// streams[1]; the MP4 test relies on these positions. The height follows the width, 160 giving
// 120, so a new width changes both.
MediaInfo Format(const std::string& videoCodec, int width, const std::string& audioCodec = "") {
  MediaInfo info;
  StreamFormat video;
  video.kind = StreamKind::kVideo;
  video.codec = videoCodec;
  video.width = width;
  video.height = width * 3 / 4;
  info.streams.push_back(video);
  if (!audioCodec.empty()) {
    StreamFormat audio;
    audio.kind = StreamKind::kAudio;
    audio.codec = audioCodec;
    audio.sampleRate = 8000;
    info.streams.push_back(audio);
  }
  return info;
}

// Parts are expected in the order their formats first appear, not by number: with h264 and hevc on
// disk as parts 1 and 2, the segments {hevc, h264} give part 2 first, then part 1.
TEST(DayParts, OneFormatAPartInOrderOfFirstAppearance) {
  const MediaInfo h264 = Format("h264", 160, "aac");
  const MediaInfo h265 = Format("hevc", 160, "aac");
  const MediaInfo big = Format("h264", 320, "aac");
  const MediaInfo mute = Format("h264", 160);
  using Parts = std::vector<std::pair<int, std::vector<size_t>>>;
  const struct {
    std::string name;
    std::vector<const MediaInfo*> formats;
    // Entry n - 1 is part n on disk; a nullptr there takes no segments but still uses up its
    // number.
    std::vector<const MediaInfo*> existing;
    // Pairs of a part's number and the positions of its segments.
    Parts parts;
  } rows[] = {
      {"one format", {&h264, &h264}, {}, {{1, {0, 1}}}},
      {"a codec change", {&h264, &h265, &h265}, {}, {{1, {0}}, {2, {1, 2}}}},
      {"interleaved A,B,A,B", {&h264, &big, &h264, &big}, {}, {{1, {0, 2}}, {2, {1, 3}}}},
      {"audio that comes", {&mute, &h264}, {}, {{1, {0}}, {2, {1}}}},
      {"unprobed segments go with the one before, the first ones with the one after",
       {nullptr, &h265, nullptr, &h264, nullptr},
       {},
       {{1, {0, 1, 2}}, {2, {3, 4}}}},
      {"nothing probed: one part as always", {nullptr, nullptr}, {}, {{1, {0, 1}}}},
      {"a format already on disk goes into its part", {&h265, &h264}, {&h264, &h265}, {{2, {0}}, {1, {1}}}},
      {"a new format starts the next free number", {&big, &h264}, {&h264, &h265}, {{3, {0}}, {1, {1}}}},
      {"a day file that is damaged or cannot be read takes nothing more",
       {&h264, &h265},
       {nullptr},
       {{2, {0}}, {3, {1}}}},
      {"nor when nothing is probed", {nullptr}, {nullptr, &h264}, {{3, {0}}}},
      {"a readable day file of another format keeps it", {&h265}, {&h264}, {{2, {0}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Parts parts;
    // No output type is passed, so these rows run with the default "mkv", where FitsPart accepts
    // equal streams only.
    for (const DayPart& part : SplitIntoParts(row.formats, row.existing)) parts.emplace_back(part.number, part.members);
    EXPECT_EQ(row.parts, parts);
  }
}

TEST(DayParts, AudioThatAnMp4CannotHoldFitsThePartOfItsReEncodedAac) {
  MediaInfo alaw = Format("h264", 160, "pcm_alaw");
  MediaInfo aac = Format("h264", 160, "aac");
  // The A-law format has neither extradata nor profile, so the first check below passes only if
  // FitsPart takes both from the part.
  aac.streams[1].extradata = "\x15\x88";  // the encoder's own configuration
  aac.streams[1].profile = "LC";
  MediaInfo aac16k = aac;
  aac16k.streams[1].sampleRate = 16000;
  // Differs from `alaw` in picture size alone, 320x240 against 160x120, which re-encoding the
  // audio does not even out.
  const MediaInfo big = Format("h264", 320, "pcm_alaw");
  EXPECT_TRUE(FitsPart(aac, alaw, "mp4"));
  EXPECT_FALSE(FitsPart(aac, alaw, "mkv")) << "Matroska keeps A-law as it is";
  EXPECT_FALSE(FitsPart(aac16k, alaw, "mp4")) << "another sample rate";
  EXPECT_FALSE(FitsPart(aac, big, "mp4")) << "another picture";
  EXPECT_FALSE(FitsPart(alaw, aac, "mp4")) << "AAC is copied, never made A-law";
  // Equal streams fit before the output type is looked at.
  EXPECT_TRUE(FitsPart(alaw, alaw, "mkv"));
  using Parts = std::vector<std::pair<int, std::vector<size_t>>>;
  Parts parts;
  // The type has to be passed here: under the default "mkv" the A-law segments would not fit the
  // AAC part and would start part 2.
  for (const DayPart& part : SplitIntoParts({&alaw, &alaw}, {&aac}, "mp4")) parts.emplace_back(part.number, part.members);
  EXPECT_EQ((Parts{{1, {0, 1}}}), parts);
}

// The folder "cam.v1" has a dot of its own. With "2024-07.mp4" the last dot still marks the
// extension, but for "all" the last dot lies in the folder, so the number goes at the very end.
TEST(DayParts, PartNamesCarryTheNumberBeforeTheExtension) {
  EXPECT_EQ("/out/2024-07/18.mkv", PartTargetPath("/out/2024-07/18.mkv", 1));
  EXPECT_EQ("/out/2024-07/18 (2).mkv", PartTargetPath("/out/2024-07/18.mkv", 2));
  EXPECT_EQ("/out/cam.v1/2024-07 (3).mp4", PartTargetPath("/out/cam.v1/2024-07.mp4", 3));
  EXPECT_EQ("/out/cam.v1/all (2)", PartTargetPath("/out/cam.v1/all", 2));
}

// "180.mkv" starts with the stem and ends with the extension, yet the "0" left between them is no
// bracketed number. "18 (1).mkv" and "18 (02).mkv" are refused because PartTargetPath never writes
// a 1 or a leading zero.
TEST(DayParts, DayFilesOfATargetAreItsPartsAndTheirUnfinishedFiles) {
  const std::string target = "/out/2024-07/18.mkv";
  const struct {
    std::string path;
    bool dayFile;
  } rows[] = {
      {"/out/2024-07/18.mkv", true},          {"/out/2024-07/18.mkv.tmp", true},
      {"/out/2024-07/18.mkv.tmp.swp", true},  {"/out/2024-07/18 (2).mkv", true},
      {"/out/2024-07/18 (12).mkv.tmp", true}, {"/out/2024-07/18 (1).mkv", false},
      {"/out/2024-07/18 (02).mkv", false},    {"/out/2024-07/18 ().mkv", false},
      {"/out/2024-07/18 (2x).mkv", false},    {"/out/2024-07/18.mp4", false},
      {"/out/2024-07/180.mkv", false},        {"/out/2024-07/18 (2).mkv.old", false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.dayFile, IsDayFileOf(row.path, target)) << row.path;
}

}  // namespace
}  // namespace sequelle
