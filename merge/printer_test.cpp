/*
 * Feeds lines of ffmpeg output to the classifier and the printer and checks the reports and the
 * console text that come out. The classifier is tried line by line, with a fresh PendingError for
 * each row. The printer mostly runs over a queue that was filled and ended beforehand, so it
 * finishes on the test's own thread; one test pushes from a second thread to exercise the wait.
 */
#include "merge/printer.h"

#include <gtest/gtest.h>

#include <thread>

namespace sequelle {
namespace {

TEST(ErrorClassification, RecognisesTheTwoReportsAndNothingElse) {
  // The moov text is matched in its exact case, the open report in either: "MOOV ATOM NOT FOUND"
  // sets no code, so the open line after it falls back to FILE_OPEN_ERROR.
  const struct {
    std::vector<std::string> lines;
    std::string code;
    std::string file;
  } rows[] = {
      {{"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found", "[concat @ 0x2] Impossible to open '/rec/a.mp4'"},
       "moov_atom_not_found",
       "/rec/a.mp4"},
      {{"[concat @ 0x2] Impossible to open '/rec/a.mp4'"}, "FILE_OPEN_ERROR", "/rec/a.mp4"},
      {{"impossible TO open \"/rec/b.mp4\""}, "FILE_OPEN_ERROR", "/rec/b.mp4"},
      {{"Impossible to open /rec/b.mp4"}, "", ""},
      {{"Impossible to open '/rec/it's.mp4'"}, "FILE_OPEN_ERROR", "/rec/it"},
      {{"MOOV ATOM NOT FOUND", "Impossible to open '/x.mp4'"}, "FILE_OPEN_ERROR", "/x.mp4"},
      {{"moov atom not found"}, "", ""},
      {{"moov atom not found; Impossible to open '/both.mp4'"}, "", ""},  // the moov part wins
      {{"Impossible\tto\xC2\xA0open '/监控/坏.mp4'"}, "FILE_OPEN_ERROR", "/监控/坏.mp4"},
      // What the data says is dumped indented: a title or handler name is never a report.
      {{"      title           : Impossible to open '/rec/a.mp4'"}, "", ""},
      {{"    handler_name    : moov atom not found", "[concat @ 0x2] Impossible to open '/rec/a.mp4'"},
       "FILE_OPEN_ERROR",
       "/rec/a.mp4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lines.back());
    PendingError pending;
    bool reported = false;
    // Only the last line's result is kept: a row's report has to be completed by its last line,
    // while earlier ones just leave their mark in `pending`.
    for (const std::string& line : row.lines) reported = ClassifyOutputLine(line, pending);
    // An empty file in the row means no report. The code is not compared then, as a lone moov line
    // leaves a code in `pending` without completing anything.
    EXPECT_EQ(!row.file.empty(), reported);
    if (reported) {
      ASSERT_TRUE(pending.code.has_value());
      EXPECT_EQ(row.code, MergeErrorCodeText(*pending.code));
      EXPECT_EQ(row.file, pending.file);
    }
  }
}

struct Printed {
  std::string text;
  std::vector<std::pair<std::string, std::string>> reports;
};

Printed PrintAll(const std::vector<std::string>& lines, bool verbose) {
  LineQueue queue;
  for (const std::string& line : lines) queue.Push(line);
  // Raised before the printer starts: waiting lines are still handed out first, so none is lost,
  // and the loop ends without a timeout.
  queue.RaiseOutputEnded();
  CapturingConsole console;
  Printed printed;
  PrinterHooks hooks;
  hooks.onMergeError = [&](const MergeError& error) {
    printed.reports.emplace_back(MergeErrorCodeText(error.code), error.file);
  };
  PrintMessagesAsync(verbose, console, queue, hooks);
  printed.text = console.Text();
  return printed;
}

TEST(Printer, VerboseShowsEveryLineUntilTheOutputEnds) {
  const Printed printed = PrintAll({"Input #0, concat", "frame=1 size=1kB time=00:00:01.00 bitrate=1kbits/s speed=1x",
                                    "video:1kB audio:1kB muxing overhead: 1%", "[aac @ 0x1] Qavg: 1"},
                                   true);
  // The empty line at the end is the line end the printer writes when its loop is over.
  EXPECT_EQ(
      "Input #0, concat\nframe=1 size=1kB time=00:00:01.00 bitrate=1kbits/s speed=1x\n"
      "video:1kB audio:1kB muxing overhead: 1%\n[aac @ 0x1] Qavg: 1\n\n",
      printed.text);
}

TEST(Printer, QuietShowsOnlyTheProgressLineUntilTheSummary) {
  const Printed printed = PrintAll({"Input #0, concat", "size=1kB time=00:00:01.00 bitrate=1kbits/s speed=1x",
                                    "video:1kB audio:1kB muxing overhead: 1%",
                                    "size=2kB time=00:00:02.00 bitrate=1kbits/s speed=1x", "[aac @ 0x1] Qavg: 1"},
                                   false);
  // The erase sequence comes before the summary because a progress line was standing there; the
  // size=2kB line follows the summary and leaves no trace.
  EXPECT_EQ("处理速度:1倍速 视频时长:1s 码率:1.0 KB/s\x1b[2K\r编码结果 => 视频大小:1.0 KB, 音频大小:1.0 KB\n",
            printed.text);
  EXPECT_TRUE(printed.reports.empty());
}

// The first line passes for a summary, as it has size=, video and audio but no speed. Nothing is
// shown from then on, yet the last line must still be classified and reported.
TEST(Printer, NothingInTheDataEndsTheReadingOfTheReport) {
  // Camera metadata that reads like the summary, then the real progress, then a broken segment.
  const Printed printed =
      PrintAll({"      handler_name    : x video:1kB audio:1kB size=1",
                "frame=1 size=1kB time=00:00:01.00 bitrate=1kbits/s speed=1x",
                "video:1kB audio:1kB muxing overhead: 1%", "[concat @ 0x2] Impossible to open '/rec/late.mp4'"},
               false);
  ASSERT_EQ(1u, printed.reports.size()) << printed.text;
  EXPECT_EQ("/rec/late.mp4", printed.reports[0].second);
}

TEST(Printer, AnErrorReportStopsThePrinterAndIsNotShown) {
  const Printed printed = PrintAll({"one", "moov atom not found", "Impossible to open '/rec/b.mp4'", "after"}, true);
  // The moov line completes no report by itself, so it is shown like any other; the line that
  // completes it is not, and "after" is never taken.
  EXPECT_EQ("one\nmoov atom not found\n\n", printed.text);
  ASSERT_EQ(1u, printed.reports.size());
  EXPECT_EQ("moov_atom_not_found", printed.reports[0].first);
  EXPECT_EQ("/rec/b.mp4", printed.reports[0].second);
}

TEST(Printer, WakesForLinesThatArriveWhileItWaits) {
  LineQueue queue;
  CapturingConsole console;
  // 120 ms outlasts two of the printer's 50 ms waits, so it has to go on after timeouts. Declared
  // after the queue, the thread is joined before the queue is destroyed.
  std::jthread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    queue.Push("late line");
    queue.RaiseOutputEnded();
  });
  PrintMessagesAsync(true, console, queue, {});
  EXPECT_EQ("late line\n\n", console.Text());
}

}  // namespace
}  // namespace sequelle
