// The one console of a run. Everything the tool says, errors and warnings included, goes here.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace sequelle {

// Erases the whole current console line and puts the cursor at its start: how a progress line
// is rewritten in place.
inline constexpr std::string_view kEraseLine = "\x1b[2K\r";

class Console {
 public:
  virtual ~Console() = default;
  // Writes the text as it stands, without a line end.
  virtual void Write(std::string_view text) = 0;
  // Writes the text and the platform's line end.
  void WriteLine(std::string_view text);
};

// The process's standard output, written unbuffered so a progress line shows at once.
class StdoutConsole final : public Console {
 public:
  void Write(std::string_view text) override;

 private:
  std::mutex mutex_;
};

// Keeps what is written until Release(), then writes it to `target` and passes everything on:
// what a run works out ahead of time is shown only once it is known that the run goes on.
// Dropped unreleased, it shows nothing.
class HeldConsole final : public Console {
 public:
  explicit HeldConsole(Console& target) : target_(target) {}
  void Write(std::string_view text) override;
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
