#include <string>
#include <vector>

#include "app/program.h"
#include "platform/console.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  sequelle::PrepareProcessSignals();
  sequelle::StdoutConsole console;
  return sequelle::Program::Main(std::vector<std::string>(argv + 1, argv + argc), console);
}
