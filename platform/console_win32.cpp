#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

// How many bytes at the end of `text` begin a UTF-8 character that the next write completes.
// The progress line and a message may be written in pieces; a character cut in two would
// otherwise show as two replacement characters.
size_t IncompleteTail(std::string_view text) {
  for (size_t back = 1; back <= std::min<size_t>(3, text.size()); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Whether the console reads escape sequences: asking for them is not enough, since some consoles
// (Wine's) accept the mode and still print the sequence. A sequence that changes nothing where
// it is understood (save and restore the cursor) is written; where the cursor moved, it was
// printed, and is blanked out again.
bool HonoursEscapes(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!::GetConsoleScreenBufferInfo(output, &before)) return false;
  DWORD written = 0;
  if (!::WriteConsoleW(output,
                       L"\x1b"
                       L"7\x1b"
                       L"8",
                       4, &written, nullptr))
    return false;
  CONSOLE_SCREEN_BUFFER_INFO after{};
  if (!::GetConsoleScreenBufferInfo(output, &after)) return false;
  const COORD from = before.dwCursorPosition;
  const COORD to = after.dwCursorPosition;
  if (from.X == to.X && from.Y == to.Y) return true;
  const int printed = (to.Y - from.Y) * before.dwSize.X + (to.X - from.X);
  if (printed > 0) {
    DWORD filled = 0;
    ::FillConsoleOutputCharacterW(output, L' ', static_cast<DWORD>(printed), from, &filled);
  }
  ::SetConsoleCursorPosition(output, from);
  return false;
}

}  // namespace

struct StdoutConsole::Device {
  HANDLE output = INVALID_HANDLE_VALUE;
  bool isConsole = false;
  DWORD originalMode = 0;
  bool takesEscapes = false;
  std::string incomplete;  // the start of a character whose end has not been written yet
};

StdoutConsole::StdoutConsole() : device_(std::make_unique<Device>()) {
  Device& device = *device_;
  device.output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  device.isConsole = ::GetConsoleMode(device.output, &device.originalMode) != 0;
  if (!device.isConsole) return;
  // Windows 10 consoles read escape sequences once asked to; older ones refuse the mode. Those,
  // and a console that takes the mode but not the sequences, get kEraseLine replaced (see Write).
  const DWORD wanted = device.originalMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  device.takesEscapes =
      (device.originalMode == wanted || ::SetConsoleMode(device.output, wanted)) && HonoursEscapes(device.output);
  if (!device.takesEscapes) ::SetConsoleMode(device.output, device.originalMode);
}

StdoutConsole::~StdoutConsole() {
  // The console outlives the tool (it is the user's shell's): it gets its own mode back.
  if (device_->isConsole) ::SetConsoleMode(device_->output, device_->originalMode);
}

// A console alone: a terminal such as mintty reaches a Windows program as a pipe, like a file.
bool StdoutConsole::IsTerminal() const { return device_->isConsole; }

void StdoutConsole::Write(std::string_view text) {
  std::lock_guard lock(mutex_);
  Device& device = *device_;
  if (!device.isConsole) {
    while (!text.empty()) {
      DWORD written = 0;
      const DWORD size = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 30));
      // A closed or broken output: nothing sensible is left to tell the user.
      if (!::WriteFile(device.output, text.data(), size, &written, nullptr) || written == 0) return;
      text.remove_prefix(written);
    }
    return;
  }

  std::string utf8 = std::exchange(device.incomplete, {});
  utf8.append(text);
  device.incomplete = utf8.substr(utf8.size() - IncompleteTail(utf8));
  utf8.resize(utf8.size() - device.incomplete.size());
  if (!device.takesEscapes) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const int width =
        ::GetConsoleScreenBufferInfo(device.output, &info) ? info.srWindow.Right - info.srWindow.Left + 1 : 80;
    // One column short of the width: a space in the last column moves the cursor to the next
    // line on a console that wraps, and the carriage return would then not come back.
    std::string blank(static_cast<size_t>(std::max(width - 1, 0)) + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    for (size_t at = utf8.find(kEraseLine); at != std::string::npos; at = utf8.find(kEraseLine, at + blank.size())) {
      utf8.replace(at, kEraseLine.size(), blank);
    }
  }
  const std::wstring converted = Widen(utf8);
  std::wstring_view wide = converted;
  while (!wide.empty()) {
    // Old consoles refuse very long writes; a piece never ends between the halves of a pair.
    size_t piece = std::min<size_t>(wide.size(), 8192);
    if (piece < wide.size() && IS_HIGH_SURROGATE(wide[piece - 1])) --piece;
    DWORD written = 0;
    if (!::WriteConsoleW(device.output, wide.data(), static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
      return;
    }
    wide.remove_prefix(written);
  }
}

}  // namespace sequelle
