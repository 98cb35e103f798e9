/*
 * Checks the cut against a table of small plans, each with its day file per key and camera and the
 * jobs expected. The comparison is exact, so the order of jobs and of positions counts too.
 */
#include "join/day_jobs.h"

#include <gtest/gtest.h>

#include <map>

namespace sequelle {
namespace {

TEST(DayJobs, GroupsOfOneDayOrOneFileGoTogetherInPlanOrder) {
  const auto group = [](std::int32_t key, std::uint32_t camera) {
    SegmentGroup made;
    made.key = key;
    made.camera = camera;
    return made;
  };
  using Jobs = std::vector<std::vector<std::size_t>>;
  // In the chain row, position 1 joins 0 through "x", 2 joins 1 through key 2, and 3 joins 2
  // through "y": one job, though 0 and 3 share nothing directly.
  const struct {
    const char* what;
    std::vector<SegmentGroup> plan;
    std::map<std::pair<std::int32_t, std::uint32_t>, std::string> targets;
    Jobs jobs;
  } rows[] = {
      {"a day each",
       {group(1, 0), group(2, 0), group(3, 0)},
       {{{1, 0}, "1"}, {{2, 0}, "2"}, {{3, 0}, "3"}},
       {{0}, {1}, {2}}},
      {"two cameras of one day, then the next day",
       {group(1, 0), group(1, 1), group(2, 0)},
       {{{1, 0}, "a/1"}, {{1, 1}, "b/1"}, {{2, 0}, "a/2"}},
       {{0, 1}, {2}}},
      {"days 1 and 3 in one file (a template without the day), day 2 in its own",
       {group(1, 0), group(2, 0), group(3, 0)},
       {{{1, 0}, "month"}, {{2, 0}, "two"}, {{3, 0}, "month"}},
       {{0, 2}, {1}}},
      {"a chain: day 1 and 2 share a camera's file, day 2's other camera shares day 3's",
       {group(1, 0), group(2, 0), group(2, 1), group(3, 1)},
       {{{1, 0}, "x"}, {{2, 0}, "x"}, {{2, 1}, "y"}, {{3, 1}, "y"}},
       {{0, 1, 2, 3}}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.jobs, CutIntoJobs(row.plan, [&](const SegmentGroup& g) {
                // A group without an entry in its row's `targets` makes at() throw, which fails
                // the test.
                return row.targets.at({g.key, g.camera});
              }));
  }
}

}  // namespace
}  // namespace sequelle
