/*
 * Buffers each day's output and passes finished blocks to the shared console under one mutex. On a
 * terminal a status line without a newline stays last, so it has to be erased before anything else
 * is written; statusShown_ tracks whether it is there.
 */
#include "join/day_blocks.h"

#include <algorithm>

namespace sequelle {

// kEraseLine is recognised only at the start of a write. It cuts back to just after the last
// newline, or to nothing when there is none.
void DayBlockConsole::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  // A terminal erases the line it is on and starts it again: only the last state stays.
  while (text.starts_with(kEraseLine)) {
    const std::size_t lineStart = text_.rfind('\n');
    text_.resize(lineStart == std::string::npos ? 0 : lineStart + 1);
    text.remove_prefix(kEraseLine.size());
  }
  text_.append(text);
}

std::string DayBlockConsole::Take() {
  std::lock_guard lock(mutex_);
  std::string taken;
  taken.swap(text_);
  return taken;
}

DaysOnTheConsole::DaysOnTheConsole(Console& console, std::size_t days)
    : console_(console), terminal_(console.IsTerminal()), days_(days) {}

DaysOnTheConsole::~DaysOnTheConsole() {
  std::lock_guard lock(mutex_);
  if (statusShown_) console_.Write(kEraseLine);
}

void DaysOnTheConsole::Started(const std::string& day) {
  std::lock_guard lock(mutex_);
  inFlight_.push_back(day);
  ShowStatus();
}

void DaysOnTheConsole::Finished(const std::string& day, std::string_view block) {
  std::lock_guard lock(mutex_);
  if (statusShown_) console_.Write(kEraseLine);
  statusShown_ = false;
  if (!block.empty()) console_.Write(block);
  // Removes a single entry, so a day started twice stays listed once.
  if (const auto found = std::find(inFlight_.begin(), inFlight_.end(), day); found != inFlight_.end()) {
    inFlight_.erase(found);
  }
  ++finished_;
  ShowStatus();
}

void DaysOnTheConsole::ShowStatus() {
  // With no day left in flight nothing is redrawn, so the last block ends the output.
  if (!terminal_ || inFlight_.empty()) return;
  std::string status = (statusShown_ ? std::string(kEraseLine) : std::string()) + "=> 正在合并 " +
                       std::to_string(inFlight_.size()) + " 天：";
  for (std::size_t i = 0; i < inFlight_.size(); ++i) {
    if (i > 0) status += "、";
    status += inFlight_[i];
  }
  status += "，已完成 " + std::to_string(finished_) + "/" + std::to_string(days_) + " 天";
  console_.Write(status);
  statusShown_ = true;
}

}  // namespace sequelle
