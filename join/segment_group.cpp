#include "join/segment_group.h"

#include <algorithm>

namespace sequelle {

std::int32_t MakeGroupKey(LocalDateTime start, Grouping grouping) {
  const CivilTime civil = ToCivil(start);
  const int day = grouping == Grouping::kByMonth ? 0 : civil.day;
  return (civil.year << 9) | (civil.month << 5) | day;
}

std::vector<SegmentGroup> GroupSegments(std::vector<DatedSegment> segments, Grouping grouping, PerCamera perCamera,
                                        PerChannel perChannel) {
  struct Keyed {
    std::int32_t key;
    std::uint32_t camera;   // 0 unless groups are per camera
    std::uint32_t channel;  // 0 unless groups are per channel
    DatedSegment segment;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(segments.size());
  for (DatedSegment& segment : segments) {
    const std::uint32_t camera = perCamera == PerCamera::kYes ? segment.camera : 0;
    const std::uint32_t channel = perChannel == PerChannel::kYes ? segment.channel : 0;
    keyed.push_back({MakeGroupKey(segment.start, grouping), camera, channel, std::move(segment)});
  }
  segments = {};  // a plan of years of recordings is large: hold one copy at a time
  // One stable sort by (key, camera, start time) gives calendar order between groups and keeps
  // the discovery order of equal start times inside a group.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.camera != b.camera) return a.camera < b.camera;
    if (a.channel != b.channel) return a.channel < b.channel;
    return a.segment.start < b.segment.start;
  });
  std::vector<SegmentGroup> groups;
  for (Keyed& item : keyed) {
    if (groups.empty() || groups.back().key != item.key || groups.back().camera != item.camera ||
        groups.back().channel != item.channel) {
      groups.push_back({item.key, {}, {}, {}, {}, item.camera, item.channel, {}});
    }
    groups.back().list.push_back(std::move(item.segment.path));
    groups.back().starts.push_back(item.segment.start);
    groups.back().cameras.push_back(item.segment.camera);
    groups.back().channels.push_back(item.segment.channel);
    groups.back().sizes.push_back(item.segment.size);
  }
  return groups;
}

}  // namespace sequelle
