// A day file is one camera's timeline: recordings of two cameras, or of two channels of one
// recorder, that run at the same time would be interleaved in it and play as neither.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "helpers/date_time.h"

namespace sequelle {

// One recording of a day: one this run is to merge, or one a day file holds already.
struct TimelineEntry {
  std::string camera;   // "" when not known: it then clashes with no camera
  std::string channel;  // "" when not known, or when the name has none
  Ticks start{0};       // on the wall clock
  Ticks end{0};
  bool fresh = false;  // to be merged by this run
};

// Two recordings that must not share a file, as indices into the entries: `first` starts no
// later than `second`. `ofCameras` when their cameras differ, else their channels do.
struct TimelineClash {
  std::size_t first = 0;
  std::size_t second = 0;
  bool ofCameras = false;
};

// How much two recordings may overlap and still be one timeline: the seconds a camera writes
// twice where one segment ends and the next begins.
inline constexpr Ticks kOverlapAllowed = std::chrono::seconds(1);

// The first clash (by the later recording's start) between two entries of different cameras
// or channels, both known, that overlap by more than kOverlapAllowed, one of them fresh at
// least: what a day file holds already was judged when it was merged. One camera's own
// overlaps (a clock set back) are one timeline. O(n log n + n·k) for k cameras and channels.
std::optional<TimelineClash> FindTimelineClash(const std::vector<TimelineEntry>& entries);

}  // namespace sequelle
