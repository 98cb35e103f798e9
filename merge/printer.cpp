#include "merge/printer.h"

#include <chrono>

#include "helpers/regex.h"
#include "merge/progress.h"

namespace sequelle {

bool ClassifyOutputLine(std::string_view line, PendingError& pending) {
  if (IsDumpLine(line)) return false;
  static const Regex fileOpen(R"(Impossible\sto\sopen\s['"]([^'"]+))", RegexCase::kIgnore);
  if (line.find("moov atom not found") != std::string_view::npos) {
    pending.code = MergeErrorCode::kMoovAtomNotFound;
  } else if (const std::optional<RegexMatch> match = fileOpen.Match(line)) {
    pending.file = std::string(*match->groups[1]);
  }
  if (pending.file.empty()) return false;
  if (!pending.code) pending.code = MergeErrorCode::kFileOpenError;
  return true;
}

std::string_view MergeErrorCodeText(MergeErrorCode code) {
  return code == MergeErrorCode::kMoovAtomNotFound ? "moov_atom_not_found" : "FILE_OPEN_ERROR";
}

void PrintMessagesAsync(bool verbose, Console& console, LineQueue& lines, const PrinterHooks& hooks) {
  // Sleeps only while the queue is empty, and wakes as soon as a line or the end arrives.
  constexpr std::chrono::milliseconds kPollPause(50);
  PendingError pending;
  bool progressShown = false;
  // After the summary the display is complete, but the lines are still read and classified:
  // a segment's metadata can look like a summary, and an error after it must not go unseen.
  bool summaryShown = false;
  std::string line;
  for (;;) {
    if (hooks.onTurn) hooks.onTurn();
    const LineQueue::Taken taken = lines.Take(line, kPollPause);
    if (taken == LineQueue::Taken::kEnded) break;
    if (taken == LineQueue::Taken::kTimedOut) continue;
    if (ClassifyOutputLine(line, pending)) {
      if (hooks.onMergeError) hooks.onMergeError({*pending.code, pending.file});
      break;
    }
    if (verbose) {
      console.WriteLine(line);
      continue;
    }
    if (summaryShown) continue;
    const int outcome = TryPrintProgress(line, progressShown, console);
    if (outcome == kProgressShown) progressShown = true;
    if (outcome == kSummaryShown) summaryShown = true;
  }
  console.WriteLine("");
}

}  // namespace sequelle
