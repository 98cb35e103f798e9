// The one-line progress display built from ffmpeg's periodic report and closing summary.
#pragma once

#include <cstdint>
#include <string_view>

#include "helpers/date_time.h"
#include "platform/console.h"

namespace sequelle {

enum ProgressOutcome : int {
  kNotProgress = 0,    // neither a report nor the summary: nothing written
  kProgressShown = 1,  // a progress text was written
  kSummaryShown = 2,   // the summary text was written
};

// Writes the progress or summary text for `line` (erasing the current console line first when
// `progressShown`), never a line end. A line that lacks a value its text needs, or holds a key
// twice, is passed over.
int TryPrintProgress(std::string_view line, bool progressShown, Console& console);

// "hh:mm:ss.ms" (the digits after the point count milliseconds), else the general
// [-][d.]hh:mm[:ss[.fraction]] form; a zero duration when neither reads.
Ticks ToTimeSpan(std::string_view value);
// The leading number, as a count of 1024-byte units, cut to a whole number of bytes; 0 when
// there is none.
std::int64_t ToSize(std::string_view value);
// The leading number when it is a whole 32-bit number ("1.02e+03" is 1020); otherwise 0.
std::int32_t ToSpeed(std::string_view value);

}  // namespace sequelle
