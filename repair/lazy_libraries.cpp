/*
 * Loads libcurl once per process and hands out a pointer to one shared table of its functions. The
 * first call opens, binds and initialises it; later calls only report that outcome, so a failed
 * load is not tried again.
 */
#include "repair/lazy_libraries.h"

#include <mutex>
#include <string>

#include "platform/shared_library.h"

namespace sequelle {

Result<const CurlLibrary*> LoadCurl() {
  static std::once_flag once;
  static CurlLibrary library;
  static std::string failure;
  // Callers on other threads wait here until the first one is done, so the statics can be read
  // below without a lock.
  std::call_once(once, [] {
    void* handle = OpenSharedLibrary({"libcurl.so.4", "libcurl.so"}, failure);
    if (handle == nullptr) return;
    std::string missing;
    Bind(handle, "curl_global_init", library.global_init, missing);
    Bind(handle, "curl_easy_init", library.easy_init, missing);
    Bind(handle, "curl_easy_setopt", library.easy_setopt, missing);
    Bind(handle, "curl_easy_perform", library.easy_perform, missing);
    Bind(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
    Bind(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
    Bind(handle, "curl_easy_strerror", library.easy_strerror, missing);
    // Checked first, because global_init may itself be among the functions not found.
    if (!missing.empty()) {
      failure = "libcurl: " + missing + " not found";
    } else if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "libcurl: curl_global_init failed";
    }
  });
  if (!failure.empty()) return MakeError("无法加载 " + failure);
  return &library;
}

}  // namespace sequelle
