// Libraries loaded on first use (dlopen): those that only some runs need, so that a run that
// does not need them does not pay for loading them and all they pull in.
#pragma once

#include <initializer_list>
#include <string>

namespace sequelle {

// Opens the first of `names` that loads and keeps it loaded until the process ends; nullptr, with
// the loader's reason in `reason`, when none does.
void* OpenSharedLibrary(std::initializer_list<const char*> names, std::string& reason);
// The file name of version `major` of the library `name` ("avutil", 57): libavutil.so.57 on
// Linux, avutil-57.dll on Windows.
std::string SharedLibraryName(const std::string& name, int major);
// The address of `symbol` in a library `OpenSharedLibrary` opened; nullptr when it is not there.
void* FindSymbol(void* library, const char* symbol);

// Resolves `symbol` into `function`; the first symbol that is not there goes to `missing`.
template <class Function>
void Bind(void* library, const char* symbol, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(FindSymbol(library, symbol));
  if (function == nullptr && missing.empty()) missing = symbol;
}

}  // namespace sequelle
