// libcurl, loaded on first use. Only a download of the repair tool needs it, and loading it
// (with all it pulls in) at start would add about 15 ms to every run of the tool. (libcrypto is
// loaded the same way by platform/sha256_hash.h.)
#pragma once

#include <curl/curl.h>

#include "helpers/result.h"

namespace sequelle {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
};

// The library, loaded and initialised once; an error names what could not be loaded. It stays
// loaded until the process ends.
Result<const CurlLibrary*> LoadCurl();

}  // namespace sequelle
