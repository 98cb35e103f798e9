// The console of a run whose days are merged side by side (-j): each day says its lines into a
// block of its own, shown whole when the day ends, so that no two days' lines interleave; on a
// terminal, one status line below them names the days being merged.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace sequelle {

// What one day says, kept as a terminal would show it in the end: a line rewritten in place
// (kEraseLine, as the progress display writes it) keeps its last state only.
class DayBlockConsole final : public Console {
 public:
  void Write(std::string_view text) override;
  // Everything written so far; the console is empty afterwards.
  std::string Take();

 private:
  std::mutex mutex_;
  std::string text_;
};

// Shows the blocks of the days in the order the days end, and on a terminal a status line of
// the days in flight ("=> 正在合并 2 天：2024-07-18、2024-07-19，已完成 3/365 天"), rewritten in
// place and erased before each block. Safe from the days' threads.
class DaysOnTheConsole {
 public:
  DaysOnTheConsole(Console& console, std::size_t days);
  ~DaysOnTheConsole();
  DaysOnTheConsole(const DaysOnTheConsole&) = delete;
  DaysOnTheConsole& operator=(const DaysOnTheConsole&) = delete;

  void Started(const std::string& day);
  // The day's block, shown now; the day leaves the status line.
  void Finished(const std::string& day, std::string_view block);

 private:
  void ShowStatus();  // with mutex_ held

  Console& console_;
  const bool terminal_;
  const std::size_t days_;
  std::mutex mutex_;
  std::vector<std::string> inFlight_;
  std::size_t finished_ = 0;
  bool statusShown_ = false;
};

}  // namespace sequelle
