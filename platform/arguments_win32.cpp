#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/text_win32.h"

namespace sequelle {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The same parse as the C runtime's, so the arguments split where the user expects.
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Out of memory: the ANSI arguments are still better than none.
  if (parts == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(parts[i]));
  ::LocalFree(parts);
  return arguments;
}

}  // namespace sequelle
