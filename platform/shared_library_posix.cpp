/*
 * Implements the library seam with the dynamic loader's dlopen, dlsym and dlerror.
 */
#include <dlfcn.h>

#include "platform/shared_library.h"

namespace sequelle {

void* OpenSharedLibrary(std::initializer_list<const char*> names, std::string& reason) {
  for (const char* name : names) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
    // symbols from libraries loaded later.
    if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* error = ::dlerror();
    reason = error != nullptr ? error : name;
  }
  return nullptr;
}

void* FindSymbol(void* library, const char* symbol) { return ::dlsym(library, symbol); }

std::string SharedLibraryName(const std::string& name, int major) {
  return "lib" + name + ".so." + std::to_string(major);
}

}  // namespace sequelle
