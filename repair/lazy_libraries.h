// libcurl and OpenSSL's libcrypto, loaded on first use. Only a download of the repair tool
// needs them, and loading them (with all they pull in) at start would add about 15 ms to every
// run of the tool.
#pragma once

#include <curl/curl.h>
#include <openssl/evp.h>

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

struct CryptoLibrary {
  EVP_MD_CTX* (*md_ctx_new)();
  void (*md_ctx_free)(EVP_MD_CTX* context);
  int (*digest_init_ex)(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
  int (*digest_update)(EVP_MD_CTX* context, const void* data, size_t count);
  int (*digest_final_ex)(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size);
  const EVP_MD* (*sha256)();
};

// The library, loaded and initialised once; an error names what could not be loaded. The
// libraries stay loaded until the process ends.
Result<const CurlLibrary*> LoadCurl();
Result<const CryptoLibrary*> LoadCrypto();

}  // namespace sequelle
