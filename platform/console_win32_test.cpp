#include <gtest/gtest.h>

#include <string>

#include "tests/win32/test_support.h"

namespace sequelle {
namespace {

using testing::RunChild;
using testing::TestChildPath;

// The child writes a progress line, erases it, writes the next one with its first character cut
// in two between writes, ends it and begins another line (see tests/win32/test_child.cpp).
TEST(StdoutConsoleWin32, AFileOrAPipeGetsTheUtf8BytesAsTheyAre) {
  const testing::ChildRun run = RunChild({TestChildPath(), "console"});
  ASSERT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("进度 1 之前的一行很长的文字\x1b[2K\r进度 2 完成\n下一行", run.out);
}

TEST(StdoutConsoleWin32, AConsoleShowsTheChineseTextAndOnlyTheLastProgressLine) {
  // The child's own console: started without a window, it has one that nobody sees.
  const testing::ChildRun run = RunChild({TestChildPath(), "console-screen"});
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  EXPECT_EQ("进度 2", run.out);
}

TEST(StdoutConsoleWin32, IsATerminalOnAConsoleAndNotOnAPipe) {
  const testing::ChildRun run = RunChild({TestChildPath(), "is-terminal"});
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  EXPECT_EQ("pipe no terminal, console terminal", run.out);
}

}  // namespace
}  // namespace sequelle
