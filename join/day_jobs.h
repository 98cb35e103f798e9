// How a plan is cut into jobs that may run side by side (-j): the groups of one day (its
// cameras' and channels' files, which read each other's records) and the groups that share a
// day file (a template without the day) must go one after the other, in plan order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "join/segment_group.h"

namespace sequelle {

// The plan's groups cut into jobs: each job the positions in `plan` of groups that share a key
// or (through `targetOf`, the day file's path of a group) a day file, directly or through
// others; the positions in plan order, the jobs in the order of their first group.
std::vector<std::vector<std::size_t>> CutIntoJobs(const std::vector<SegmentGroup>& plan,
                                                  const std::function<std::string(const SegmentGroup&)>& targetOf);

}  // namespace sequelle
