#include "app/quiet_console.h"

#include <string>

namespace sequelle {

bool ShownWhenQuiet(std::string_view line) {
  // Besides the headers, results, warnings and errors: every line that says why a file, a
  // folder or a day was left as it is, or why something failed, which a journal must explain.
  static constexpr std::string_view kShown[] = {
      "=> ", "- ", "警告：", "错误：",
      // That the run changes nothing: the first line of a dry run.
      "提示：试运行",
      // Left for a later run, or left alone.
      "提示：文件正在被写入", "提示：文件不完整", "提示：上次运行留下的临时文件仍在被写入", "提示：文件中没有录像",
      "提示：文件已不存在", "提示：不搜索回收站或系统文件夹", "提示：与 ", "提示：同一录像的另一份没有合并",
      "提示：录像开始于合并文件已有录像结束之前", "提示：暂存文件没有完整合并",
      // What became of a source that was not retired as merged, and why.
      "  - 无法操作：", "  - 未合并，保留：", "  - 已修复，原文件保留为：", "  - 文件不完整，原文件保留为：",
      "  - 无法校验，原文件保留为：", "  - 原文件保留为：", "  - 自动修复参考文件：",
      // What --prune-old deleted (or would), and what it could not: a deletion is for good.
      "  - 已清理：", "  - 将清理：", "  - 无法清理：",
      // The repair tool that could not be fetched.
      "无法下载包："};
  for (const std::string_view prefix : kShown) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

void QuietConsole::MakeQuiet() {
  std::lock_guard lock(mutex_);
  quiet_ = true;
}

bool QuietConsole::IsTerminal() const {
  std::lock_guard lock(mutex_);
  return !quiet_ && target_.IsTerminal();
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
