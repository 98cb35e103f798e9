// The process's reaction to signals: a broken console pipe is ignored, and an interrupt
// (Ctrl-C, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break, the console closed, a logoff or a
// shutdown) is only noted, so the run can stop at a safe point.
#pragma once

namespace sequelle {

// Installs the handlers once, at the start of main.
void PrepareProcessSignals();
// The number of the first interrupt signal received, or 0: SIGINT 2, SIGTERM 15, SIGHUP 1 on
// Linux; on Windows 2 for Ctrl+C, 21 (SIGBREAK) for Ctrl+Break, 1 for the console closed, a logoff
// or a shutdown.
int PendingInterrupt();

}  // namespace sequelle
