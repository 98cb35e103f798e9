// One calendar day (or month) of segments, as the plan holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/date_time.h"

namespace sequelle {

struct SegmentGroup {
  // (year << 9) | (month << 5) | day; day 0 in month mode. Numerical order is calendar order.
  std::int32_t key = 0;
  // The segment paths as discovered, in merge order (ascending start time, stable).
  std::vector<std::string> list;
  std::vector<LocalDateTime> starts;  // the start time of each segment of `list`
};

struct DatedSegment {
  std::string path;
  LocalDateTime start;
};

enum class Grouping { kByDay, kByMonth };

std::int32_t MakeGroupKey(LocalDateTime start, Grouping grouping);
// Groups by key in calendar order, each group sorted by start time (stable: equal times keep
// the order of `segments`).
std::vector<SegmentGroup> GroupSegments(std::vector<DatedSegment> segments, Grouping grouping);

}  // namespace sequelle
