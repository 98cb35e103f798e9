/*
 * Runs FindTimelineClash over a table of small days and compares the clash found, or its absence,
 * with the expected one.
 */
#include "join/timeline.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

// Times are seconds on a common scale. Entries are fresh by default, so a row passes false only
// for what the day file already holds.
TimelineEntry At(std::string camera, std::string channel, int from, int to, bool fresh = true) {
  return {std::move(camera), std::move(channel), std::chrono::seconds(from), std::chrono::seconds(to), fresh};
}

TEST(Timeline, RecordingsOfDifferentCamerasOrChannelsThatOverlapClash) {
  struct Case {
    const char* what;
    std::vector<TimelineEntry> entries;
    std::optional<TimelineClash> clash;
  };
  // An overlap is the earlier of the two ends minus the later start. In the first row that is 600
  // - 300 = 300 s, a clash; at the seam it is 601 - 600 = 1 s, just allowed. Indices refer to the
  // input order, so the second row expects {1, 0}. In the last row cam1's entry ending at 1000
  // outlasts the one ending at 20, and 510 - 500 = 10 s clashes with index 0.
  const std::vector<Case> cases = {
      {"two cameras at once", {At("cam1", "", 0, 600), At("cam2", "", 300, 900)}, TimelineClash{0, 1, true}},
      {"found in start order", {At("cam2", "", 300, 900), At("cam1", "", 0, 600)}, TimelineClash{1, 0, true}},
      {"one second is one segment's seam", {At("cam1", "", 0, 601), At("cam2", "", 600, 900)}, std::nullopt},
      {"one after the other", {At("cam1", "", 0, 600), At("cam2", "", 600, 900)}, std::nullopt},
      {"a camera whose clock was set back", {At("cam1", "01", 0, 600), At("cam1", "01", 0, 600)}, std::nullopt},
      {"two channels of one recorder", {At("nvr", "01", 0, 600), At("nvr", "02", 0, 600)}, TimelineClash{0, 1, false}},
      {"camera not known (an old record)", {At("", "", 0, 600, false), At("cam2", "", 0, 600)}, std::nullopt},
      {"channel given by one name only", {At("nvr", "01", 0, 600), At("nvr", "", 0, 600)}, std::nullopt},
      {"what a day file holds was judged before",
       {At("cam1", "", 0, 600, false), At("cam2", "", 0, 600, false), At("cam1", "", 700, 800)},
       std::nullopt},
      {"a new recording over one the day file holds",
       {At("cam1", "", 0, 600, false), At("cam2", "", 500, 700)},
       TimelineClash{0, 1, true}},
      // A long recording of cam1 still runs when cam2 starts, past a short one of cam1.
      {"the earlier recording that ends last",
       {At("cam1", "", 0, 1000), At("cam1", "", 10, 20), At("cam2", "", 500, 510)},
       TimelineClash{0, 2, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<TimelineClash> found = FindTimelineClash(c.entries);
    // Stops the test when only one side has a clash, so both are set where the fields are compared
    // below.
    ASSERT_EQ(c.clash.has_value(), found.has_value());
    if (!found) continue;
    EXPECT_EQ(c.clash->first, found->first);
    EXPECT_EQ(c.clash->second, found->second);
    EXPECT_EQ(c.clash->ofCameras, found->ofCameras);
  }
}

}  // namespace
}  // namespace sequelle
