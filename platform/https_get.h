// One HTTPS GET, the response taken at its headers and its body read as it comes: what the
// download of the repair tool needs. https only, redirects included; certificates verified.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/result.h"

namespace sequelle {

struct HttpsGetHandlers {
  // The final response's headers are in (redirects followed): its status and its Content-Length
  // (-1 when it has none). An error text stops the transfer with that error.
  std::function<std::optional<std::string>(int status, std::int64_t contentLength)> onHeaders;
  // A piece of the body, in order; an error text stops the transfer with that error.
  std::function<std::optional<std::string>(std::string_view bytes)> onBody;
  // Asked while the transfer runs; false stops it (an interrupt).
  std::function<bool()> keepGoing;
};

// Fetches `url` (https only, also after a redirect), handing the response to `handlers`. With
// `extraCaFile`, that CA bundle is trusted besides the system's (tests; Linux only: WinHTTP
// trusts the system's store alone, where a Windows test puts its CA). An error carries the
// handlers' text, or the HTTP stack's description of what failed.
Result<void> HttpsGet(const std::string& url, const std::string& extraCaFile, const HttpsGetHandlers& handlers);

}  // namespace sequelle
