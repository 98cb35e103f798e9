/*
 * Checks the exact bytes the two consoles produce. The first test feeds writes to a block console
 * and compares what remains; the second drives start and finish calls by hand on one thread, so
 * the order of the output is fixed.
 */
#include "join/day_blocks.h"

#include <gtest/gtest.h>

#include <string>

namespace sequelle {
namespace {

TEST(DayBlockConsole, KeepsWhatATerminalShowsInTheEnd) {
  const std::string erase(kEraseLine);
  const struct {
    const char* what;
    std::vector<std::string> writes;
    std::string block;
  } rows[] = {
      {"lines as they are", {"=> a\n", "- b\n"}, "=> a\n- b\n"},
      {"a progress line rewritten, then ended",
       {"=> a\n", "帧数:1", erase + "帧数:2", erase + "编码结果 => 视频大小:1.0 KB", "\n", "- 合并成功！\n"},
       "=> a\n编码结果 => 视频大小:1.0 KB\n- 合并成功！\n"},
      {"a warning that continues the progress line keeps it", {"帧数:1", "警告：x\n"}, "帧数:1警告：x\n"},
      {"an erase at the very start", {erase + "x\n"}, "x\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DayBlockConsole console;
    for (const std::string& text : row.writes) console.Write(text);
    EXPECT_EQ(row.block, console.Take());
    // A second Take finds nothing, since the first one emptied the buffer.
    EXPECT_EQ("", console.Take());
  }
}

// A console that says it is a terminal, and keeps what it is given.
class Terminal final : public Console {
 public:
  void Write(std::string_view text) override { written += text; }
  bool IsTerminal() const override { return terminal; }
  std::string written;
  bool terminal = true;
};

TEST(DaysOnTheConsole, ShowsEachBlockWholeAndTheDaysInFlightBelowThemOnATerminalOnly) {
  const std::string erase(kEraseLine);
  // The inner scope runs the destructor before the comparison, so an erase it wrote would show up
  // in the text.
  Terminal terminal;
  {
    // The total is 3 though two days run: the status prints the number given here, not a count of
    // the started days.
    DaysOnTheConsole days(terminal, 3);
    days.Started("2024-07-18");
    days.Started("2024-07-19");
    days.Finished("2024-07-19", "=> 19\n- 操作完成！\n");
    days.Finished("2024-07-18", "=> 18\n");
  }
  EXPECT_EQ("=> 正在合并 1 天：2024-07-18，已完成 0/3 天" + erase +
                "=> 正在合并 2 天：2024-07-18、2024-07-19，已完成 0/3 天" + erase +
                "=> 19\n- 操作完成！\n=> 正在合并 1 天：2024-07-18，已完成 1/3 天" + erase + "=> 18\n",
            terminal.written);

  Terminal file;
  // Set before the object is built, because its constructor asks IsTerminal once and keeps the
  // answer.
  file.terminal = false;
  {
    DaysOnTheConsole days(file, 2);
    days.Started("2024-07-18");
    days.Started("2024-07-19");
    days.Finished("2024-07-18", "=> 18\n");
    days.Finished("2024-07-19", "=> 19\n");
  }
  EXPECT_EQ("=> 18\n=> 19\n", file.written);
}

}  // namespace
}  // namespace sequelle
