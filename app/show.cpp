/*
 * Probes each path once and turns that result into one block of text. When ReadDayRecord finds a
 * record in the probe result, ShowRecord writes the block, otherwise ShowChapters does. Both call
 * value() on the probe result untested, so they may run only after a successful probe, and both
 * end with a totals line that checks the same result for damage. Between paths only the flag that
 * becomes the return value is carried over.
 */
#include "app/show.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "join/recording_gaps.h"
#include "media/media_probe.h"
#include "merge/day_file_check.h"
#include "merge/record_transport.h"
#include "merge/interruption.h"

namespace sequelle {
namespace {

// The formatter returns empty text for a zero or negative duration, so "0s" stands in to keep the
// totals line from having a hole.
std::string FileDurationText(Ticks duration) {
  const std::string text = TobrenDateTimeExtension::ToFriendlyDisplayShort(duration);
  return text.empty() ? "0s" : text;
}

// "文件末尾检查：通过", or why a merge would append nothing more to the file.
std::string CheckText(const Result<MediaInfo>& probed) {
  // An empty string means no flaw was found; other text is the reason, shown in brackets.
  const std::string flaw = WhyDayFileDamaged(probed);
  return flaw.empty() ? "文件末尾检查：通过" : "文件末尾检查：未通过（" + flaw + "），合并时不再向其中追加";
}

// "  - 2024-07-18 08:00:00 至 08:10:00，摄像头 cam1，通道 01：01_….mp4"; a recording held in part
// says so, one the file does not hold has no end.
std::string RecordingLine(const RecordedSegment& segment) {
  const Ticks start = std::chrono::seconds(segment.start.seconds);
  std::string line = "  - ";
  // Held::kNot is handled apart because only the start is printed for it; the two other cases
  // share the span from start to start plus duration.
  if (segment.held == Held::kNot) {
    line += WallClockText(start) + "（未合并到此文件）";
  } else {
    line += WallClockSpanText({start, start + segment.duration});
    if (segment.held == Held::kInPart) line += "（只有部分）";
  }
  if (!segment.camera.empty()) line += "，摄像头 " + segment.camera;
  if (!segment.channel.empty()) line += "，通道 " + segment.channel;
  return line + "：" + segment.name;
}

void ShowRecord(const DayRecord& record, const Result<MediaInfo>& probed, Ticks gapLongerThan, Console& console) {
  // The record lists recordings in the order they play; the wall clock orders them for a reader.
  std::vector<const RecordedSegment*> byStart;
  // The pointers refer into record.segments, which must not change while byStart is in use.
  // Sorting them leaves the record's play order alone and copies no segment.
  for (const RecordedSegment& segment : record.segments) byStart.push_back(&segment);
  // Being stable, the sort keeps recordings with equal starts, such as those of two cameras, in
  // play order.
  std::stable_sort(byStart.begin(), byStart.end(),
                   [](const RecordedSegment* a, const RecordedSegment* b) { return a->start < b->start; });
  console.WriteLine(byStart.empty() ? "- 合并记录中没有录像" : "- 合并记录中的录像（按开始时间）：");
  for (const RecordedSegment* segment : byStart) console.WriteLine(RecordingLine(*segment));

  const RecordedCoverage coverage = CoverageOf(record, gapLongerThan);
  // The cast drops fractions, so a limit of 1.5 seconds is shown as 1, while CoverageOf still gets
  // the full value.
  const std::int64_t threshold = std::chrono::duration_cast<std::chrono::seconds>(gapLongerThan).count();
  console.WriteLine(fmt::format("- 录像缺口（超过 {} 秒）：{}", threshold, coverage.gaps.empty() ? "无" : ""));
  Ticks gapTime{0};
  for (const WallClockSpan& gap : coverage.gaps) {
    console.WriteLine("  - " + GapText(gap));
    gapTime += gap.to - gap.from;
  }
  const std::string gaps = coverage.gaps.empty()
                               ? "无缺口"
                               : fmt::format("缺口 {} 处共 {}", coverage.gaps.size(), RecordedLengthText(gapTime));
  // The recording count is that of all entries in the record, including those marked as not merged
  // into this file.
  console.WriteLine(fmt::format("- 合计：录像 {}，{}，共 {} 段录像，文件时长 {}，{}",
                                RecordedLengthText(coverage.recorded), gaps, record.segments.size(),
                                FileDurationText(probed.value().duration), CheckText(probed)));
}

// A file made by hand, by another program or by a version before records: what its container
// tells.
void ShowChapters(const Result<MediaInfo>& probed, Console& console) {
  const MediaInfo& info = probed.value();
  if (info.chapters.empty()) {
    console.WriteLine("- 文件中没有合并记录，也没有章节");
  } else {
    console.WriteLine("- 文件中没有合并记录，其中的章节：");
    for (const Chapter& chapter : info.chapters) {
      // A floating-point duration keeps the fraction: a chapter starting at 1500 milliseconds
      // prints as 1.500.
      const auto seconds = [](Ticks at) { return std::chrono::duration<double>(at).count(); };
      console.WriteLine(fmt::format("  - {:.3f} 至 {:.3f} 秒{}", seconds(chapter.start), seconds(chapter.end),
                                    chapter.title.empty() ? "" : "：" + chapter.title));
    }
  }
  console.WriteLine(fmt::format("- 合计：{} 个章节，文件时长 {}，{}", info.chapters.size(),
                                FileDurationText(info.duration), CheckText(probed)));
}

}  // namespace

bool ShowDayFiles(const std::vector<std::string>& paths, Ticks gapLongerThan, Console& console) {
  // Tested once before the loop, so missing libraries give one error instead of one for each path.
  if (const Result<void> media = MediaLibrariesReady(); !media) {
    console.WriteLine("错误：无法加载读取视频文件所需的库，无法查看文件：" + media.error().text);
    return false;
  }
  bool allRead = true;
  for (const std::string& path : paths) {
    StopIfInterrupted(console);
    const Result<MediaInfo> probed = ProbeMedia(path);
    if (!probed) {
      console.WriteLine("错误：无法作为视频文件读取：" + probed.error().text);
      // A failed file only lowers the flag, and the remaining files are still shown. A file
      // without a record does not count as a failure.
      allRead = false;
      continue;
    }
    console.WriteLine("=> 合并文件：" + path);
    if (const std::optional<DayRecord> record = ReadDayRecord(probed.value())) {
      ShowRecord(*record, probed, gapLongerThan, console);
    } else {
      ShowChapters(probed, console);
    }
  }
  return allRead;
}

}  // namespace sequelle
