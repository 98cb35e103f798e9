#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace sequelle {

struct StdoutConsole::Device {};

StdoutConsole::StdoutConsole() = default;
StdoutConsole::~StdoutConsole() = default;

bool StdoutConsole::IsTerminal() const { return ::isatty(STDOUT_FILENO) == 1; }

void StdoutConsole::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken console: nothing sensible is left to tell the user
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace sequelle
