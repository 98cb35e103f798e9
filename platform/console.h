// The one console of a run. Everything the tool says, errors and warnings included, goes here.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace sequelle {

// Erases the whole current console line and puts the cursor at its start: how a progress line
// is rewritten in place. A Windows console that takes no escape sequences gets a carriage return,
// spaces to its width and another carriage return in its place.
inline constexpr std::string_view kEraseLine = "\x1b[2K\r";

class Console {
 public:
  virtual ~Console() = default;
  // Writes the text as it stands, without a line end.
  virtual void Write(std::string_view text) = 0;
  // Writes the text and '\n', on every platform: the same bytes go to a file or a pipe, and a
  // Windows console starts a new line at '\n' alone.
  void WriteLine(std::string_view text);
  // True when what is written is shown to a user as it comes (a terminal, a Windows console),
  // not kept in a file, a pipe or a journal: lines meant for the eye alone go only there.
  virtual bool IsTerminal() const { return false; }
};

// The process's standard output, written unbuffered so a progress line shows at once. Text is
// UTF-8; where the output is not a console (a file, a pipe) its bytes go out as they are. A
// Windows console is given the text in UTF-16, whatever its code page.
class StdoutConsole final : public Console {
 public:
  StdoutConsole();
  ~StdoutConsole() override;
  StdoutConsole(const StdoutConsole&) = delete;
  StdoutConsole& operator=(const StdoutConsole&) = delete;
  void Write(std::string_view text) override;
  bool IsTerminal() const override;

 private:
  struct Device;  // what the platform keeps about the output between writes
  std::mutex mutex_;
  std::unique_ptr<Device> device_;
};

// Keeps what is written until Release(), then writes it to `target` and passes everything on:
// what a run works out ahead of time is shown only once it is known that the run goes on.
// Dropped unreleased, it shows nothing.
class HeldConsole final : public Console {
 public:
  explicit HeldConsole(Console& target) : target_(target) {}
  void Write(std::string_view text) override;
  bool IsTerminal() const override { return target_.IsTerminal(); }
  void Release();

 private:
  Console& target_;
  std::mutex mutex_;
  std::string held_;
  bool released_ = false;
};

// Keeps what was written, for tests.
class CapturingConsole final : public Console {
 public:
  void Write(std::string_view text) override;
  std::string Text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace sequelle
