#include "app/quiet_console.h"

#include <string>

namespace sequelle {

bool ShownWhenQuiet(std::string_view line) {
  // Besides the headers, results, warnings and errors: the notices that say why a file or a day
  // was left for a later run, which a journal must explain.
  for (const std::string_view prefix : {"=> ", "- ", "警告：", "错误：", "提示：文件正在被写入", "提示：文件不完整",
                                        "提示：上次运行留下的临时文件仍在被写入", "提示：文件中没有录像"}) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

void QuietConsole::MakeQuiet() {
  std::lock_guard lock(mutex_);
  quiet_ = true;
}

void QuietConsole::Write(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (!quiet_) {
      target_.Write(text);
      return;
    }
  }
  // Lines come whole, one or many at a time (held ones all at once); what follows the last
  // line end is a progress display, rewritten in place, which a journal does not want.
  std::string shown;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    const std::string_view line = text.substr(0, end + 1);
    if (ShownWhenQuiet(line)) shown += line;
    text.remove_prefix(end + 1);
  }
  if (!shown.empty()) target_.Write(shown);
}

}  // namespace sequelle
