/*
 * Checks how the reference recording is chosen and kept, and how the outcome of an untrunc run is
 * judged. The choice is tested on paths alone, without files; the repair runs small bash scripts
 * in place of untrunc. The class under test keeps its state in static members, so the fixture
 * clears them before and after each test.
 */
#include "repair/untrunc.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle {
namespace {

using testing::HostPath;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using testing::WriteProgram;

class UntruncState : public ::testing::Test {
 protected:
  void SetUp() override {
    Untrunc::ReferenceFile.reset();
    Untrunc::UntruncPath.reset();
  }
  // Cleared afterwards as well, so that no path set here reaches a test outside this fixture.
  void TearDown() override { SetUp(); }
};

TEST_F(UntruncState, ChoosesTheSegmentBeforeTheBrokenOneOrWarns) {
  const std::string kFirst = "警告：错误文件是第一个文件，尝试使用第二个文件作为参考文件，如果连续错误可能无法修复\n";
  const std::string kOnly = "警告：错误文件是唯一文件，无法修复，请尝试手动修复\n";
  // Asks SamePath itself, so that the row with B.MP4 expects what this platform does: either a
  // match at index 1, which chooses a.mp4, or no match, which chooses the second file with the
  // warning.
  const bool kCaseBlind = SamePath("b.mp4", "B.MP4");
  const struct {
    std::optional<std::string> before;
    std::vector<std::string> files;
    std::string broken;
    std::optional<std::string> reference;
    std::string printed;
  } rows[] = {
      {{}, {"/r/A", "/r/B", "/r/C", "/r/D"}, "/r/C", "/r/B", ""},
      {{}, {"/r/A", "/r/B", "/r/C"}, "/r/A", "/r/B", kFirst},
      {{}, {"/r/A"}, "/r/A", {}, kOnly},
      {"/r/R", {"/r/A"}, "/r/A", "/r/R", ""},
      {"/r/R", {"/r/A", "/r/B"}, "/r/B", "/r/R", ""},
      {{}, {"/r/a.mp4", "/r/b.mp4"}, "/r/b.mp4", "/r/a.mp4", ""},
      // The broken file named in another case: another file, or itself where names ignore case.
      {{}, {"/r/a.mp4", "/r/B.MP4"}, "/r/b.mp4", kCaseBlind ? "/r/a.mp4" : "/r/B.MP4", kCaseBlind ? "" : kFirst},
      {{}, {"/r/A", "/r/B", "/r/C"}, "/elsewhere", "/r/B", kFirst},
      {"", {"/r/A", "/r/B"}, "/r/B", "/r/A", ""},  // an empty reference counts as unset
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.broken);
    // Set for each row, even to nullopt, because SetUp runs once per test and the row before has
    // left its choice behind.
    Untrunc::ReferenceFile = row.before;
    CapturingConsole console;
    Untrunc::OnAtomMoovNotFound(row.files, row.broken, console);
    EXPECT_EQ(row.reference, Untrunc::ReferenceFile);
    // With /r/R set beforehand even a list of one file prints nothing, since the set reference is
    // looked at before the list.
    EXPECT_EQ(row.printed, console.Text());
  }
}

TEST_F(UntruncState, TheFirstSuccessfulGroupSetsTheReferenceOnce) {
  // With no reference set the answer is false for any path.
  EXPECT_FALSE(Untrunc::IsReferencedByUntrunc("/r/a.mp4"));
  Untrunc::LogSucceedCombine({"/r/a.mp4", "/r/b.mp4"});
  // The first group has set its last file, b.mp4; this second group must not replace it.
  Untrunc::LogSucceedCombine({"/r/c.mp4"});
  EXPECT_EQ("/r/b.mp4", Untrunc::ReferenceFile);
  EXPECT_TRUE(Untrunc::IsReferencedByUntrunc("/r/b.mp4"));
  // A twin in another case is another file where the file system tells case apart.
  EXPECT_EQ(!SamePath("a", "A"), !Untrunc::IsReferencedByUntrunc("/R/B.MP4"));
  EXPECT_FALSE(Untrunc::IsReferencedByUntrunc("/r/a.mp4"));
  CapturingConsole console;
  // Without a reference this call would choose /r/x, the file before the broken one.
  Untrunc::OnAtomMoovNotFound({"/r/x", "/r/y"}, "/r/y", console);
  EXPECT_EQ("/r/b.mp4", Untrunc::ReferenceFile);
  EXPECT_EQ("", console.Text());
}

TEST_F(UntruncState, RepairRunsUntruncWithSeparateArgumentsAndJudgesItsResult) {
  TempFolder folder;
  // Quotes and blanks that a command line could split at (Windows names take no '"').
  const std::string quoted = "it's a \"broken\" 段.mp4";
  const std::string broken = folder / (testing::NameAllowed(quoted) ? quoted : "it's a 'broken' 段.mp4");
  WriteFile(broken, "broken");
  // This file is never created: the repair passes the path on without looking at the file.
  Untrunc::ReferenceFile = folder / "ref.mp4";
  // In the scripts "$2" is the path after -dst, the copy to write. The first one also logs its
  // arguments one per line, so a path split at a blank would show up as an extra line. A non-zero
  // exit or a signal expects an empty path, while exit code 0 without a usable copy expects
  // nullopt.
  const struct {
    std::string script;
    std::optional<std::string> repaired;
    std::optional<std::string> error;
  } rows[] = {
      {"printf '%s\\n' \"$@\" > '" + HostPath(folder / "args") + "'; echo repaired > \"$2\"", broken + ".fix", {}},
      {"exit 3", "", "修复进程意外退出，退出码=3"},
      {"kill -9 $$", "", "修复进程意外退出，退出码=-9"},
      {": > \"$2\"", {}, "目标文件不存在，修复失败"},
      {"exit 0", {}, "目标文件不存在，修复失败"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    if (row.script.starts_with("kill") && !testing::HasPosixSignals()) {
      testing::SkipRow(row.script, "no program here ends by a signal");
      continue;
    }
    // Without this the last row would find the empty copy left by the row before it, and the case
    // of a missing copy would go untested.
    testing::RemoveAll(broken + ".fix");
    WriteProgram(folder / "untrunc", "#!/bin/bash\n" + row.script + "\n");
    Untrunc::UntruncPath = folder / "untrunc";
    CapturingConsole console;
    const RepairResult result = Untrunc::TryUntruncVideoFileAsync(broken, console);
    EXPECT_EQ(row.repaired, result.repairedFile);
    EXPECT_EQ(row.error, result.error);
    EXPECT_EQ("提示：正在尝试自动修复视频文件，错误文件：" + broken + "，参考文件：" + folder / "ref.mp4" +
                  "，修复后文件：" + broken + ".fix\n",
              console.Text());
  }
  // The stand-in logs its arguments as the host reads them.
  EXPECT_EQ("-dst\n" + HostPath(broken + ".fix") + "\n" + HostPath(folder / "ref.mp4") + "\n" + HostPath(broken) + "\n",
            ReadFile(folder / "args"));
  // The broken recording is only an input and keeps its contents.
  EXPECT_EQ("broken", ReadFile(broken));
}

TEST_F(UntruncState, RepairWithoutAReferenceStartsNothing) {
  // Starting this path would fail and throw, so a normal return shows that the missing reference
  // was noticed first.
  Untrunc::UntruncPath = "/nonexistent/untrunc";
  CapturingConsole console;
  const RepairResult result = Untrunc::TryUntruncVideoFileAsync("/r/a.mp4", console);
  EXPECT_FALSE(result.repairedFile.has_value());
  EXPECT_EQ("无可参考的修复视频，请手动修复", result.error);
  EXPECT_EQ("", console.Text());
}

}  // namespace
}  // namespace sequelle
