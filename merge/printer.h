// Takes everything ffmpeg writes during one run: recognises the two error reports the merge
// acts on, and shows the rest as every line (verbose) or as the one progress line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "merge/merge_error.h"
#include "merge/merge_run_state.h"
#include "platform/console.h"

namespace sequelle {

// The error report the printer is building from the lines it has seen so far.
struct PendingError {
  std::optional<MergeErrorCode> code;
  std::string file;
};

// Looks at one line: a "moov atom not found" line sets the pending code, an "Impossible to
// open '...'" line the pending file (code FILE_OPEN_ERROR unless a moov line came first).
// True when the line completes a report; `pending.code` is then set.
bool ClassifyOutputLine(std::string_view line, PendingError& pending);

// True for a line of ffmpeg's dump of its inputs and outputs (streams, metadata, chapters),
// which is indented by four spaces or more. ffmpeg's own reports and progress start at the
// line's start; what the data says (a title, a handler name) is indented, and is never an
// error, a write failure or a summary, whatever it reads.
inline bool IsDumpLine(std::string_view line) { return line.starts_with("    "); }

struct PrinterHooks {
  // Called at most once, with the report; stops ffmpeg.
  std::function<void(const MergeError& error)> onMergeError;
  // Called on every turn of the loop, at least every 50 ms; may stop ffmpeg.
  std::function<void()> onTurn;
};

// The printer: the only reader of `lines`. Ends at an error report, or when the output has
// ended and every line was taken; then writes a line end. Without `verbose` it shows the
// progress line until the summary, and nothing after it.
void PrintMessagesAsync(bool verbose, Console& console, LineQueue& lines, const PrinterHooks& hooks);

}  // namespace sequelle
