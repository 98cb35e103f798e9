/*
 * Keeps the first SIGINT, SIGTERM or SIGHUP in one atomic for PendingInterrupt to poll; none is
 * noted before PrepareProcessSignals has run.
 */
#include <signal.h>

#include <atomic>

#include "platform/signals.h"

namespace sequelle {
namespace {

// Written by the signal handler, hence a lock-free global.
std::atomic<int> interruptSignal{0};

extern "C" void OnInterrupt(int signalNumber) {
  int expected = 0;
  // The exchange succeeds only from 0: after SIGINT (2), a later SIGTERM leaves 2 in place.
  interruptSignal.compare_exchange_strong(expected, signalNumber);
}

}  // namespace

void PrepareProcessSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

int PendingInterrupt() { return interruptSignal.load(std::memory_order_relaxed); }

}  // namespace sequelle
