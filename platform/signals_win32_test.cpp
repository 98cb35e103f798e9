#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win32/test_support.h"

namespace sequelle {
namespace {

using testing::RunChild;
using testing::TestChildPath;

// Each row in a child of its own: the first interrupt a process notes is kept for good.
TEST(ConsoleControlWin32, EachEventIsNotedAsItsSignalNumberAndTheFirstIsKept) {
  const struct {
    std::vector<DWORD> events;
    std::string noted;
  } rows[] = {
      {{CTRL_C_EVENT}, "2 -> 2"},
      {{CTRL_BREAK_EVENT}, "21 -> 21"},
      {{CTRL_CLOSE_EVENT}, "1 -> 1"},
      {{CTRL_LOGOFF_EVENT}, "1 -> 1"},
      {{CTRL_SHUTDOWN_EVENT}, "1 -> 1"},
      {{CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}, "2 21 1 -> 2"},
      {{7}, "0 -> 0"},  // not an interrupt: left to the next handler
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.noted);
    std::vector<std::string> argv = {TestChildPath(), "note"};
    for (const DWORD event : row.events) argv.push_back(std::to_string(event));
    const testing::ChildRun run = RunChild(argv);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(row.noted, run.out);
  }
}

// The whole way, from the console to PendingInterrupt(). The child sends the event to its own
// console, which it shares with no other process (it was started without a window).
TEST(ConsoleControlWin32, CtrlCAndCtrlBreakFromTheConsoleReachTheHandler) {
  const struct {
    const char* event;
    const char* number;
  } rows[] = {{"c", "2"}, {"break", "21"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    const testing::ChildRun run = RunChild({TestChildPath(), "interrupt", row.event});
    // Wine 8 has no console control events to send: GenerateConsoleCtrlEvent fails there.
    if (run.exitCode == 3) GTEST_SKIP() << "this system cannot send console control events: " << run.out;
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ(row.number, run.out);
  }
}

}  // namespace
}  // namespace sequelle
