#include <windows.h>

#include <cstdint>

#include "platform/fs.h"
#include "platform/shared_library.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

HMODULE Load(const std::wstring& name, DWORD flags) {
  // A console tool must not stop on a dialog box about a missing or broken DLL; the reason goes
  // into the error instead.
  DWORD previous = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  const HMODULE library = ::LoadLibraryExW(name.c_str(), nullptr, flags);
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(previous, nullptr);
  ::SetLastError(error);
  return library;
}

}  // namespace

void* OpenSharedLibrary(std::initializer_list<const char*> names, std::string& reason) {
  const std::string ownFolder = ApplicationRunTimeContext::GetProcessMainModuleDirectory();
  for (const char* name : names) {
    // The DLLs shipped beside the program come first, whatever the search path holds; loaded by
    // their full path with the altered search, their own imports (avformat's avcodec and avutil)
    // are looked for in that folder first too.
    if (!ownFolder.empty()) {
      const std::string besideProgram = JoinPath(ownFolder, name);
      if (FileExists(besideProgram)) {
        if (HMODULE library = Load(Widen(besideProgram), LOAD_WITH_ALTERED_SEARCH_PATH)) return library;
        reason = besideProgram + ": " + DescribeWindowsError(::GetLastError());
        continue;
      }
    }
    if (HMODULE library = Load(Widen(name), 0)) return library;
    reason = std::string(name) + ": " + DescribeWindowsError(::GetLastError());
  }
  return nullptr;
}

void* FindSymbol(void* library, const char* symbol) {
  // GetProcAddress gives a function pointer; the seam hands out plain addresses.
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(library), symbol);
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address));
}

std::string SharedLibraryName(const std::string& name, int major) {
  return name + "-" + std::to_string(major) + ".dll";
}

}  // namespace sequelle
