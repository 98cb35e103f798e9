/*
 * Checks the two pure decisions behind pruning, with tables of rows and no files on disk. The
 * first test feeds names to SourceNameOfOldCopy; the second builds day files in memory with Entry
 * and DayFile and passes them to JudgeOldCopy. Each loop names its row with SCOPED_TRACE, so a
 * failure tells which case broke.
 */
#include "join/prune.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

TEST(OldCopyNames, GiveTheSourceNameOfEveryFormARenameTakesAndNothingElse) {
  // `source` is the expected result, nullopt where the name must be refused. "a.mp4.10.old"
  // becomes "a.mp4.10", whose last two characters are no dot and digit, so the number stays and
  // the ".mp4" test fails. "x.mp4.old.old" loses just one ".old" and fails the same test.
  const struct {
    std::string_view name;
    std::optional<std::string> source;
  } rows[] = {
      {"01_20240718080000_20240718081000.mp4.old", "01_20240718080000_20240718081000.mp4"},
      {"A.MP4.old", "A.MP4"},
      {"A.MP4.2.old", "A.MP4"},  // ".old" was taken in another letter case
      {"a.mp4.9.old", "a.mp4"},
      {"a.mp4.10.old", std::nullopt},  // no rename numbers that far
      {"a.mp4.1.old", std::nullopt},
      {"a.2.old", std::nullopt},
      {"a.mp4.OLD", std::nullopt},
      {"a.mp4", std::nullopt},
      {"18.mkv.old", std::nullopt},  // never a recording of this tool's
      {".mp4.old", std::nullopt},
      {"x.mp4.old.old", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.source, SourceNameOfOldCopy(row.name));
  }
}

// Sets the four fields JudgeOldCopy reads and leaves the others at their defaults, as they have no
// part in the verdict.
RecordedSegment Entry(std::string name, std::int64_t size, std::string digest, Held held) {
  RecordedSegment segment;
  segment.name = std::move(name);
  segment.size = size;
  segment.digest = std::move(digest);
  segment.held = held;
  return segment;
}

// The file made here has a record, even if `segments` is empty. The row for a day file without one
// builds its DayFileOnDisk by hand.
DayFileOnDisk DayFile(std::string path, std::vector<RecordedSegment> segments, bool sound = true) {
  return {std::move(path), DayRecord{std::move(segments), std::nullopt}, sound};
}

TEST(OldCopyVerdict, DeletesOnlyWhatASoundDayFileHoldsWholeUnderItsNameSizeAndDigest) {
  const std::int64_t cutOff = 1'000;
  // Modified at 999, one below the cut-off of 1'000, so age decides only in the rows that bring
  // their own copy with a later time.
  const OldCopy copy{"a.mp4", 35'000, "d1", 999};
  // Agrees with `copy` in name, size and digest. The rows about another size, digest or name
  // change one of these and leave the rest, so the verdict can come from that difference alone.
  const RecordedSegment whole = Entry("a.mp4", 35'000, "d1", Held::kWhole);
  const struct {
    std::string name;
    OldCopy copy;
    std::vector<DayFileOnDisk> dayFiles;
    PruneVerdict verdict;
    // Stays empty for the rows that keep the copy, as JudgeOldCopy names a file only with kDelete.
    std::string dayFile = "";
  } rows[] = {
      {"held whole by a sound file", copy, {DayFile("18.mkv", {whole})}, PruneVerdict::kDelete, "18.mkv"},
      {"modified at the cut-off",
       {"a.mp4", 35'000, "d1", 1'000},
       {DayFile("18.mkv", {whole})},
       PruneVerdict::kTooYoung},
      {"modified after it", {"a.mp4", 35'000, "d1", 5'000}, {DayFile("18.mkv", {whole})}, PruneVerdict::kTooYoung},
      {"held whole by a damaged file", copy, {DayFile("18.mkv", {whole}, false)}, PruneVerdict::kInDamagedFile},
      {"held in part",
       copy,
       {DayFile("18.mkv", {Entry("a.mp4", 35'000, "d1", Held::kInPart)})},
       PruneVerdict::kHeldInPart},
      {"left out of its merge",
       copy,
       {DayFile("18.mkv", {Entry("a.mp4", 35'000, "d1", Held::kNot)})},
       PruneVerdict::kNotHeld},
      {"the same name with another size",
       copy,
       {DayFile("18.mkv", {Entry("a.mp4", 35'001, "d1", Held::kWhole)})},
       PruneVerdict::kOtherContent},
      {"the same name and size with another digest",
       copy,
       {DayFile("18.mkv", {Entry("a.mp4", 35'000, "d2", Held::kWhole)})},
       PruneVerdict::kOtherContent},
      {"the same content under another name",
       copy,
       {DayFile("18.mkv", {Entry("b.mp4", 35'000, "d1", Held::kWhole)})},
       PruneVerdict::kNotInRecord},
      {"a day file without a record", copy, {{"18.mkv", std::nullopt, true}}, PruneVerdict::kNotInRecord},
      {"a day without a day file", copy, {}, PruneVerdict::kNoDayFile},
      // Any sound file that holds it whole will do, whatever the others say of it.
      {"a damaged part, and a sound one that holds it whole",
       copy,
       {DayFile("18.mkv", {whole}, false), DayFile("18 (2).mkv", {whole})},
       PruneVerdict::kDelete,
       "18 (2).mkv"},
      {"held in part, then whole by a later merge",
       copy,
       {DayFile("18.mkv", {Entry("a.mp4", 35'000, "d1", Held::kInPart), whole})},
       PruneVerdict::kDelete,
       "18.mkv"},
      // What is kept says the strongest claim that was made for it.
      {"held in part in one file and whole in a damaged one",
       copy,
       {DayFile("18.mkv", {Entry("a.mp4", 35'000, "d1", Held::kInPart)}), DayFile("18 (2).mkv", {whole}, false)},
       PruneVerdict::kInDamagedFile},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PruneDecision decision = JudgeOldCopy(row.copy, row.dayFiles, cutOff);
    EXPECT_EQ(row.verdict, decision.verdict);
    // Matters most where two parts are given: the path must be that of the sound one, because the
    // caller flushes this file before it deletes the copy.
    EXPECT_EQ(row.dayFile, decision.dayFile);
    // Ties the words to the verdict in both directions: a kept copy must have a reason, and a
    // deleted one must have none.
    EXPECT_EQ(row.verdict == PruneVerdict::kDelete, WhyKept(decision.verdict).empty());
  }
}

}  // namespace
}  // namespace sequelle
