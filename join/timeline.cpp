#include "join/timeline.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

namespace sequelle {
namespace {

bool Differ(const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; }

}  // namespace

std::optional<TimelineClash> FindTimelineClash(const std::vector<TimelineEntry>& entries) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].start < entries[b].start; });
  // Of each camera and channel, the recording seen so far that ends last, among all and among
  // the fresh ones: in start order, an earlier recording that overlaps a later one by more
  // than is allowed is one of these.
  struct Latest {
    std::optional<std::size_t> any;
    std::optional<std::size_t> fresh;
  };
  std::map<std::pair<std::string, std::string>, Latest> latest;
  const auto later = [&](std::optional<std::size_t>& slot, std::size_t index) {
    if (!slot || entries[index].end > entries[*slot].end) slot = index;
  };
  for (const std::size_t index : order) {
    const TimelineEntry& entry = entries[index];
    for (const auto& [key, seen] : latest) {
      const bool cameras = Differ(key.first, entry.camera);
      if (!cameras && !Differ(key.second, entry.channel)) continue;
      const std::optional<std::size_t> other = entry.fresh ? seen.any : seen.fresh;
      if (!other) continue;
      if (std::min(entries[*other].end, entry.end) - entry.start > kOverlapAllowed) {
        return TimelineClash{*other, index, cameras};
      }
    }
    Latest& mine = latest[{entry.camera, entry.channel}];
    later(mine.any, index);
    if (entry.fresh) later(mine.fresh, index);
  }
  return std::nullopt;
}

}  // namespace sequelle
