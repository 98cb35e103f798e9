#include <windows.h>

#include <atomic>

#include "platform/signals.h"
#include "platform/signals_win32.h"

namespace sequelle {
namespace {

// Written by the console's control handler, which Windows runs on a thread of its own.
std::atomic<int> interruptSignal{0};

// The numbers the run ends with (128 + the number) are those of the C runtime's signals, as on
// Linux: SIGINT for Ctrl+C, SIGBREAK for Ctrl+Break, SIGHUP's number for the console going away.
int SignalNumberOf(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      return 2;
    case CTRL_BREAK_EVENT:
      return 21;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return 1;
    default:
      return 0;
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  const int signalNumber = NoteConsoleControl(event);
  if (signalNumber == 0) return FALSE;
  if (signalNumber == 1) {
    // Windows ends the process as soon as the handler returns from these, or when its time runs
    // out (5 s for a closed console). Holding the handler gives the run that time to stop at its
    // next safe point and remove its unfinished output; the end of main ends this thread too.
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

int NoteConsoleControl(unsigned long event) {
  const int signalNumber = SignalNumberOf(event);
  if (signalNumber == 0) return 0;
  int expected = 0;
  interruptSignal.compare_exchange_strong(expected, signalNumber);
  return signalNumber;
}

void PrepareProcessSignals() {
  // A write to a closed pipe fails with an error on Windows; there is no SIGPIPE to ignore. Should
  // the handler not be taken, Ctrl+C ends the tool at once, as it would any console program.
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int PendingInterrupt() { return interruptSignal.load(std::memory_order_relaxed); }

}  // namespace sequelle
