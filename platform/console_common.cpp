/*
 * Buffers and forwards console text without platform calls, each buffer guarded by its console's
 * mutex.
 */
#include "platform/console.h"

namespace sequelle {

void Console::WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  // A single Write keeps other threads' text out of the line.
  Write(line);
}

void HeldConsole::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (released_) {
    target_.Write(text);
  } else {
    held_.append(text);
  }
}

void HeldConsole::Release() {
  std::lock_guard lock(mutex_);
  if (released_) return;
  released_ = true;
  // Still under the lock, so no concurrent Write overtakes the held text.
  if (!held_.empty()) target_.Write(held_);
  held_.clear();
  held_.shrink_to_fit();
}

void CapturingConsole::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_.append(text);
}

std::string CapturingConsole::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace sequelle
