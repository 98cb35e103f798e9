/*
 * Checks the text handed to ffmpeg as plain values: no process is started and no file is read or
 * written, so the paths need not exist. The list test compares whole strings and the refusal of a
 * path. The argument tests compare vectors element by element, because ffmpeg applies options by
 * position and a reordered vector can mean something else.
 */
#include "merge/concat.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fs.h"

namespace sequelle {
namespace {

TEST(ConcatList, WritesOneQuotedLinePerFileAndRefusesLineBreaks) {
  const Result<std::string> list = BuildConcatList({"/rec/a.mp4", "/rec/it's 监控.mp4", "/rec/c.mp4"});
  ASSERT_TRUE(list.ok());
  // One line each, ended the system's way: CR LF on Windows, where ffmpeg reads both.
  const std::string end(kTextLineEnd);
  // The quote in "it's" closes the quoting, adds an escaped quote and reopens it, giving it'\''s;
  // the Chinese bytes pass through unchanged.
  EXPECT_EQ("file '/rec/a.mp4'" + end + "file '/rec/it'\\''s 监控.mp4'" + end + "file '/rec/c.mp4'" + end,
            list.value());
  // No files is no error: the loop never runs and the list stays empty.
  EXPECT_EQ("", BuildConcatList({}).value());
  const Result<std::string> broken = BuildConcatList({"/rec/a\nb.mp4"});
  ASSERT_FALSE(broken.ok());
  // The error must carry the offending path, line break included.
  EXPECT_NE(std::string::npos, broken.error().text.find("/rec/a\nb.mp4"));
}

TEST(FfmpegArguments, FollowTheOutputTypeAndTheAudioChoice) {
  EXPECT_EQ((std::vector<std::string>{"ffmpeg", "-hide_banner", "-safe", "0", "-f", "concat", "-i", "/tmp/l", "-c:v",
                                      "copy", "-c:a", "copy", "-map", "0:v?", "-map", "0:a?", "-map", "0:s?", "-f",
                                      "matroska", "/out/18.mkv.tmp"}),
            BuildFfmpegArguments("ffmpeg", "/tmp/l", "/out/18.mkv.tmp", AudioHandling::kCopy, "mkv"));
  const std::vector<std::string> mp4 =
      BuildFfmpegArguments("ffmpeg", "/tmp/l", "/out/t", AudioHandling::kTranscodeToAac, "mp4");
  EXPECT_EQ("aac", mp4[11]);
  // Twelve elements end with the audio codec at 11, three -map pairs fill 12 to 17, and -f is 18.
  // With neither record nor output options, no -movflags pair shifts the format from 19.
  EXPECT_EQ("mp4", mp4[19]);

  // Inputs count from 0 in order, so the record after the list is input 1, which -map_metadata and
  // -map_chapters name.
  EXPECT_EQ((std::vector<std::string>{"ffmpeg",
                                      "-hide_banner",
                                      "-safe",
                                      "0",
                                      "-f",
                                      "concat",
                                      "-i",
                                      "/tmp/l",
                                      "-f",
                                      "ffmetadata",
                                      "-i",
                                      "/tmp/r",
                                      "-c:v",
                                      "copy",
                                      "-c:a",
                                      "copy",
                                      "-map",
                                      "0:v?",
                                      "-map",
                                      "0:a?",
                                      "-map",
                                      "0:s?",
                                      "-map_metadata",
                                      "1",
                                      "-map_chapters",
                                      "1",
                                      "-movflags",
                                      "use_metadata_tags",
                                      "-f",
                                      "mp4",
                                      "/out/t"}),
            BuildFfmpegArguments("ffmpeg", "/tmp/l", "/out/t", AudioHandling::kCopy, "mp4", "/tmp/r"));
  const std::vector<std::string> mkv =
      BuildFfmpegArguments("ffmpeg", "/tmp/l", "/out/t", AudioHandling::kCopy, "mkv", "/tmp/r");
  // Even with a record, Matroska output gets no -movflags.
  EXPECT_EQ(std::find(mkv.begin(), mkv.end(), "-movflags"), mkv.end());
  // The target comes last, so the format is second from the end whatever precedes it.
  EXPECT_EQ("matroska", mkv[mkv.size() - 2]);
}

}  // namespace
}  // namespace sequelle
