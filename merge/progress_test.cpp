/*
 * Feeds sample ffmpeg output lines to the progress printer and checks both the returned outcome
 * and the exact text a capturing console received. Two tests drive TryPrintProgress, one row by
 * row without a shown line, one as a sequence with erasing. The last calls the three value readers
 * directly, mostly on malformed and boundary input that must come back as zero.
 */
#include "merge/progress.h"

#include <gtest/gtest.h>

#include "helpers/size_text.h"

namespace sequelle {
namespace {

// Sizes are expected through the shared formatter with one decimal, so these rows check the parsed
// byte count and leave its rounding to that helper.
std::string Size(double bytes) { return TobrenValueExtension::ToSizeDescription(bytes, 1); }

TEST(ProgressLine, TurnsReportsAndSummariesIntoTexts) {
  const std::string report =
      "frame= 1234 fps=0.0 q=-1.0 size=   12345kB time=00:01:02.34 bitrate=1625.2kbits/s speed= 612x    ";
  // Without fps, the speed multiple stands alone instead of in brackets. Values that do not read
  // still print: speed 12.3x gives 0, bitrate N/A gives 0 bytes, and a zero time leaves its text
  // empty.
  const struct {
    std::string line;
    int outcome;
    std::string text;
  } rows[] = {
      {report, 1,
       "帧数:1234 处理速度:0.0帧/秒(612倍速) 视频时长:1m2s34ms 码率:" + Size(static_cast<std::int64_t>(1625.2 * 1024)) +
           "/s"},
      {"frame= 1234 q=-1.0 size=   12345kB time=00:01:02.34 bitrate=1625.2kbits/s speed= 612x", 1,
       "帧数:1234 处理速度:612倍速 视频时长:1m2s34ms 码率:" + Size(static_cast<std::int64_t>(1625.2 * 1024)) + "/s"},
      {"size=   12345kB time=00:00:00.00 bitrate=N/A speed=12.3x", 1, "处理速度:0倍速 视频时长: 码率:0 字节/s"},
      {"frame=   30 fps=0.0 q=-1.0 Lsize=     102kB time=00:00:06.17 bitrate= 135.0kbits/s speed=2.38e+03x    ", 1,
       "帧数:30 处理速度:0.0帧/秒(2380倍速) 视频时长:6s17ms 码率:135.0 KB/s"},
      {"video:1234kB audio:56kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.5%", 2,
       "编码结果 => 视频大小:" + Size(1234 * 1024) + ", 音频大小:" + Size(56 * 1024)},
      {"[out#0/matroska @ 0x55] video:87kB audio:13kB subtitle:0kB other streams:0kB global headers:0kB muxing "
       "overhead: unknown",
       2, "编码结果 => 视频大小:87.0 KB, 音频大小:13.0 KB"},
      {"Stream #0:0 -> #0:0 (copy)", 0, ""},
      {"", 0, ""},
      {"SIZE= 5kB", 0, ""},  // passes the filter but is neither a report nor a summary
      {"frame=1 frame=2 size=1kB time=00:00:01.00 bitrate=1kbits/s speed=1x", 0, ""},  // a key twice
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // A fresh console for each row keeps earlier output out of the comparison, so a row with
    // outcome 0 also proves that nothing was written.
    CapturingConsole console;
    EXPECT_EQ(row.outcome, TryPrintProgress(row.line, false, console));
    EXPECT_EQ(row.text, console.Text());
  }
}

TEST(ProgressLine, ErasesTheLineBeforeEveryTextButTheFirst) {
  CapturingConsole console;
  const std::string line = "size=1kB time=00:00:01.00 bitrate=1kbits/s speed=1x";
  EXPECT_EQ(1, TryPrintProgress(line, false, console));
  EXPECT_EQ(1, TryPrintProgress(line, true, console));
  EXPECT_EQ(2, TryPrintProgress("video:1kB audio:1kB muxing overhead: 1%", true, console));
  const std::string text = "处理速度:1倍速 视频时长:1s 码率:1.0 KB/s";
  // ESC[2K clears the line and the carriage return goes back to column one. Comparing the whole
  // text also shows that no line end follows any of the three.
  EXPECT_EQ(text + "\x1b[2K\r" + text + "\x1b[2K\r编码结果 => 视频大小:1.0 KB, 音频大小:1.0 KB", console.Text());
}

TEST(ProgressValues, ReadWhatFfmpegWritesAndFallBackToZero) {
  using namespace std::chrono;
  // The digits after the point are a plain count here: .34 is 34 ms, not 340.
  EXPECT_EQ(duration_cast<Ticks>(minutes(1) + seconds(2) + milliseconds(34)), ToTimeSpan("00:01:02.34"));
  EXPECT_EQ(duration_cast<Ticks>(hours(3) + minutes(20) + milliseconds(17)), ToTimeSpan("03:20:00.17"));
  EXPECT_EQ(duration_cast<Ticks>(-milliseconds(120)), ToTimeSpan("-00:00:00.12"));
  EXPECT_EQ(duration_cast<Ticks>(hours(24 + 2) + minutes(3)), ToTimeSpan("1.02:03"));
  EXPECT_EQ(Ticks::zero(), ToTimeSpan("N/A"));
  // Read as hours and minutes, 25 is past the last hour of a day, so the whole value is refused
  // instead of carried into a day.
  EXPECT_EQ(Ticks::zero(), ToTimeSpan("25:00"));
  // Digits of another script, which the patterns' \d takes, read as nothing in every part.
  EXPECT_EQ(Ticks::zero(), ToTimeSpan("1.02:03:04.١٢"));
  EXPECT_EQ(Ticks::zero(), ToTimeSpan("1.02:03:٠٤"));
  // A fraction finer than a tick (more than seven digits) does not read either.
  EXPECT_EQ(duration_cast<Ticks>(hours(24 + 2) + minutes(3) + seconds(4)) + Ticks(1234567),
            ToTimeSpan("1.02:03:04.1234567"));
  EXPECT_EQ(Ticks::zero(), ToTimeSpan("1.02:03:04.12345678"));
  EXPECT_EQ(duration_cast<Ticks>(hours(1)), ToTimeSpan("01:00:00.٠"));  // the clock form reads the part as 0

  EXPECT_EQ(12345 * 1024, ToSize("12345kB"));
  // 1625.2 * 1024 is 1664204.8; the cast drops the .8 just as ToSize does.
  EXPECT_EQ(static_cast<std::int64_t>(1625.2 * 1024), ToSize("1625.2kbits/s"));
  EXPECT_EQ(512, ToSize(".5KiB"));
  EXPECT_EQ(0, ToSize("N/A"));
  // A second point spoils the number: the result is 0, not the 1.2 before it.
  EXPECT_EQ(0, ToSize("1.2.3kB"));

  // Wholeness is judged after the exponent is applied, so 1.5e1 passes as 15. The two values
  // around 2147483647 pin the upper limit, and 1e+400 is too large even for a double.
  const struct {
    std::string_view value;
    std::int32_t expected;
  } speeds[] = {{"612x", 612},      {"1.02e+03x", 1020}, {"12.0x", 12},
                {"12.3x", 0},       {"0.998x", 0},       {"N/A", 0},
                {"3e+03x", 3000},   {"1e+400x", 0},      {"2147483647x", 2147483647},
                {"2147483648x", 0}, {"e+x", 0},          {"1.5e1x", 15}};
  for (const auto& row : speeds) EXPECT_EQ(row.expected, ToSpeed(row.value)) << row.value;
}

}  // namespace
}  // namespace sequelle
