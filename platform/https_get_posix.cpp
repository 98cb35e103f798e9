// The HTTPS GET with libcurl, loaded on first use: only a download of the repair tool needs it,
// and loading it (with all it pulls in) at start would add about 15 ms to every run.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "helpers/digits.h"
#include "helpers/text.h"
#include "platform/https_get.h"
#include "platform/shared_library.h"

namespace sequelle {
namespace {

// curl.h supplies only the types here. The functions are reached through these pointers, which
// LoadCurl fills, so nothing may be called through them before it has succeeded.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  // Variadic, so the compiler converts no argument to the type libcurl reads: a number option
  // needs a long such as 1L, and a plain int could be misread.
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
};

// The library, loaded and initialised once; it stays loaded until the process ends.
Result<const CurlLibrary*> LoadCurl() {
  static std::once_flag once;
  static CurlLibrary library;
  static std::string failure;
  // curl_global_init has to run once per process. Callers on other threads wait here until the
  // first one has finished.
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
    // Checked before global_init is called, since that pointer may itself be one of those not
    // found.
    if (!missing.empty()) {
      failure = "libcurl: " + missing + " not found";
    } else if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "libcurl: curl_global_init failed";
    }
  });
  // The outcome of the first attempt is final: a failure is kept in the static string and returned
  // to each later caller without another try.
  if (!failure.empty()) return MakeError("无法加载 " + failure);
  return &library;
}

// State of one HttpsGet call, passed to the three callbacks as their user pointer. It owns neither
// the handlers nor the curl handle.
struct Transfer {
  const HttpsGetHandlers* handlers = nullptr;
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  long status = 0;
  bool sawLocation = false;
  bool headersDone = false;
  std::string error;
};

// Called for every header line; the empty line ends a response's headers.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const size_t space = line.find(' ');
    // "HTTP/1.1 302 Found" has its first space at index 8, so the three characters from index 9
    // give 302. A line without a space, or without readable digits, gives 0.
    transfer.status = space == std::string_view::npos ? 0 : ReadAsciiDigits(line.substr(space + 1, 3)).value_or(0);
    // Each status line starts a new response, so a Location seen in an earlier redirect must not
    // make the final one look like a redirect too.
    transfer.sawLocation = false;
    return size * count;
  }
  if (line.size() >= 9 && EqualsIgnoreCase(line.substr(0, 9), "location:")) transfer.sawLocation = true;
  if (line != "\r\n" && line != "\n") return size * count;
  // A 3xx without Location, such as a 304, leads nowhere and is handed to the handler as the final
  // response.
  if (transfer.status >= 300 && transfer.status < 400 && transfer.sawLocation) {
    return size * count;  // curl follows it; the next response's headers count
  }
  // Stays -1 if curl cannot tell the length.
  curl_off_t length = -1;
  transfer.lib->easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // HTTP error statuses arrive here as well: a 404 is no failure to curl with these options, so
  // onHeaders has to judge the status.
  if (std::optional<std::string> stop = transfer.handlers->onHeaders(static_cast<int>(transfer.status), length)) {
    transfer.error = std::move(*stop);
    // Returning fewer bytes than were given makes curl abort the transfer. The handler's text
    // waits in `error` for HttpsGet.
    return 0;
  }
  transfer.headersDone = true;
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The full count is returned so that curl carries on to the next response.
  if (!transfer.headersDone) return bytes;  // the body of a redirect
  if (std::optional<std::string> stop = transfer.handlers->onBody({data, bytes})) {
    transfer.error = std::move(*stop);
    return 0;
  }
  return bytes;
}

int OnTransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<Transfer*>(user);
  // Nonzero aborts the transfer. An empty keepGoing means no interrupt, while onHeaders and onBody
  // are called unchecked and must be set.
  return transfer.handlers->keepGoing && !transfer.handlers->keepGoing() ? 1 : 0;
}

}  // namespace

Result<void> HttpsGet(const std::string& url, const std::string& extraCaFile, const HttpsGetHandlers& handlers) {
  const Result<const CurlLibrary*> loaded = LoadCurl();
  if (!loaded) return loaded.error();
  const CurlLibrary& lib = *loaded.value();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return MakeError("curl_easy_init failed");
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.lib = &lib;
  transfer.curl = curl.get();
  lib.easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  lib.easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  // The package is a program that will be run: it comes over https only, redirects included.
  lib.easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  lib.easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib.easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // A small receive buffer gives onBody small, frequent pieces.
  lib.easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 1024L);
  // Limits the connection phase only. A transfer that stalls later is ended through keepGoing,
  // which curl asks about once a second even when no data comes.
  lib.easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  if (!extraCaFile.empty()) lib.easy_setopt(curl.get(), CURLOPT_CAINFO, extraCaFile.c_str());
  lib.easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  lib.easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, OnBody);
  lib.easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  lib.easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, OnTransferProgress);
  lib.easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  // Progress reporting is off by default, and OnTransferProgress would then never be called.
  lib.easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  char curlError[CURL_ERROR_SIZE] = "";
  lib.easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, curlError);

  const CURLcode code = lib.easy_perform(curl.get());
  // Tested before `code`: a stop by a handler also makes curl fail, but with a general write error
  // that would hide the handler's reason.
  if (!transfer.error.empty()) return MakeError(transfer.error);
  // curl may leave the buffer empty, and then the code's general text is used. An interrupt by
  // keepGoing is reported here too, as it sets no `error`.
  if (code != CURLE_OK) return MakeError(curlError[0] != '\0' ? curlError : lib.easy_strerror(code));
  if (!transfer.headersDone) return MakeError("没有收到响应");
  return {};
}

}  // namespace sequelle
