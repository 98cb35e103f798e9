#include "app/quiet_console.h"

#include <gtest/gtest.h>

namespace sequelle {
namespace {

// A console that shows its text to a user, as a terminal does.
class TerminalConsole final : public Console {
 public:
  void Write(std::string_view) override {}
  bool IsTerminal() const override { return true; }
};

TEST(QuietConsole, IsATerminalOnlyUntilMadeQuietAndOnlyOnOne) {
  TerminalConsole terminal;
  QuietConsole onTerminal(terminal);
  HeldConsole held(onTerminal);  // as the worker's console, before and after its release
  EXPECT_TRUE(held.IsTerminal());
  onTerminal.MakeQuiet();
  EXPECT_FALSE(held.IsTerminal());
  EXPECT_FALSE(onTerminal.IsTerminal());

  CapturingConsole file;
  QuietConsole onFile(file);
  EXPECT_FALSE(onFile.IsTerminal());
}

}  // namespace
}  // namespace sequelle
