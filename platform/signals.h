// The process's reaction to signals: a broken console pipe is ignored, and an interrupt
// (Ctrl-C, SIGTERM, SIGHUP) is only noted, so the run can stop at a safe point.
#pragma once

namespace sequelle {

// Installs the handlers once, at the start of main.
void PrepareProcessSignals();
// The number of the first interrupt signal received, or 0.
int PendingInterrupt();

}  // namespace sequelle
