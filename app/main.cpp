/*
 * Runs Program::Main once on the process's arguments and a stdout console, returning its exit
 * status.
 */
#include "app/program.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  sequelle::PrepareProcessSignals();
  sequelle::StdoutConsole console;
  return sequelle::Program::Main(sequelle::ProgramArguments(argc, argv), console);
}
