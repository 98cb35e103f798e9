// How an interrupt (Ctrl-C, SIGTERM, SIGHUP) ends a run: the signal handler only notes it, and
// the run stops at the next safe point by throwing EndOfRun, which the entry point catches.
#pragma once

#include "platform/console.h"

namespace sequelle {

// Thrown when the run must end at once with a given exit status: the write probe of a merge was
// refused, or the user interrupted the run. Every temporary file is removed by its owner on the
// way out.
struct EndOfRun {
  int exitStatus = 0;
};

// Prints the interrupt warning and throws EndOfRun (128 + the signal number) when an interrupt
// has come in; does nothing otherwise.
void StopIfInterrupted(Console& console);

}  // namespace sequelle
