// What a run shows with -q: a nightly job's journal gets the day headers and step results,
// warnings, errors and the summary, and no banner, no per-file lines, no progress display.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace sequelle {

// Passes everything on to `target` until MakeQuiet(); from then on only whole lines that begin
// with "=> " (a group header, the summary), "- " (a step result), "警告：" or "错误：", and the
// lines that say why a file, a folder or a day was left or something failed (ShownWhenQuiet).
// Text written without a line end (a progress display, its erase-line sequences) is dropped.
class QuietConsole final : public Console {
 public:
  explicit QuietConsole(Console& target) : target_(target) {}
  void Write(std::string_view text) override;
  // Quiet, it is no terminal: what is shown to the eye alone is not shown at all.
  bool IsTerminal() const override;
  void MakeQuiet();

 private:
  Console& target_;
  mutable std::mutex mutex_;
  bool quiet_ = false;
};

// True for a line that a quiet run shows.
bool ShownWhenQuiet(std::string_view line);

}  // namespace sequelle
