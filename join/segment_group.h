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
  // The camera of each segment of `list` (an index into the run's cameras): what its folders,
  // or its name, say.
  std::vector<std::uint32_t> cameras;
  // The channel of each segment of `list` (an index into the run's channels).
  std::vector<std::uint32_t> channels;
  // When groups are made per camera: the one camera of this group; otherwise 0.
  std::uint32_t camera = 0;
  // When groups are made per channel: the one channel of this group; otherwise 0.
  std::uint32_t channel = 0;
  // The size of each segment of `list` when it was found, kSizeNotListed where the folder's
  // listing does not tell sizes.
  std::vector<std::int64_t> sizes;
};

inline constexpr std::int64_t kSizeNotListed = -1;

struct DatedSegment {
  std::string path;
  LocalDateTime start;
  std::uint32_t camera = 0;
  std::uint32_t channel = 0;
  std::int64_t size = kSizeNotListed;
};

enum class Grouping { kByDay, kByMonth };

std::int32_t MakeGroupKey(LocalDateTime start, Grouping grouping);
enum class PerCamera { kNo, kYes };
enum class PerChannel { kNo, kYes };

// Groups by key in calendar order (with kYes, by key and then camera, and then channel), each
// group sorted by start time (stable: equal times keep the order of `segments`).
std::vector<SegmentGroup> GroupSegments(std::vector<DatedSegment> segments, Grouping grouping,
                                        PerCamera perCamera = PerCamera::kNo, PerChannel perChannel = PerChannel::kNo);

}  // namespace sequelle
