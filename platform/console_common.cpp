#include "platform/console.h"

namespace sequelle {

void CapturingConsole::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_.append(text);
}

std::string CapturingConsole::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace sequelle
