// The HTTPS GET with WinHTTP, in its synchronous form: the download is one request on the
// calling thread, like curl_easy_perform on Linux.
//
// Trust: WinHTTP verifies the server's certificate against the Windows certificate stores and
// has no way to add a CA file for one request. A test CA is therefore trusted by adding it to the
// current user's Root store (see https_get_win32_test.cpp), and `extraCaFile` is not used here.
// The only alternative, ignoring WinHTTP's verdict with SECURITY_FLAG_IGNORE_* and checking the
// chain by hand, would put a program that is run after the download behind our own copy of the
// certificate checks.
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/digits.h"
#include "platform/https_get.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
// A session, connection or request handle; a request closes before its connection, and that
// before its session, by the order of declaration.
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// Connecting, sending and each wait for the server: the connect timeout of the Linux side
// (curl's CURLOPT_CONNECTTIMEOUT), and WinHTTP's own default for the others. A synchronous read
// that waits for the server cannot be cut short, so an interrupt during a stalled transfer is
// seen at the latest when this time has passed.
constexpr int kTimeoutMilliseconds = 30'000;
// What one read asks for: small enough for a live progress line on a slow line.
constexpr DWORD kReadPiece = 16 * 1024;
constexpr char kInterrupted[] = "下载已中断";

// The name of a WinHTTP code a download can meet, for a system whose winhttp.dll has no
// message text for it (Wine's has none).
const char* WinHttpErrorName(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "ERROR_WINHTTP_TIMEOUT";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "ERROR_WINHTTP_OPERATION_CANCELLED";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "ERROR_WINHTTP_CANNOT_CONNECT";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "ERROR_WINHTTP_CONNECTION_ERROR";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_CN_INVALID";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "ERROR_WINHTTP_SECURE_INVALID_CA";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "ERROR_WINHTTP_INVALID_SERVER_RESPONSE";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "ERROR_WINHTTP_REDIRECT_FAILED";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "ERROR_WINHTTP_SECURE_FAILURE";
    default:
      return "WinHTTP error";
  }
}

// WinHTTP's codes (12001 to 12192) are described in winhttp.dll's own message table, which
// FormatMessage's system table does not include.
std::string DescribeWinHttpError(DWORD code) {
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return DescribeWindowsError(code);
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return (message.empty() ? std::string(WinHttpErrorName(code)) : Narrow(message)) + " (" + std::to_string(code) + ")";
}

// What a failed certificate check found, from the flags of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE.
std::string DescribeCertificateFailure(DWORD flags) {
  const struct {
    DWORD flag;
    const char* text;
  } kReasons[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "证书的颁发机构不受信任"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "证书上的名称与服务器不符"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "证书已过期或尚未生效"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "证书已被吊销"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "无法检查证书是否已被吊销"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "证书无效"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "证书不能用于此用途"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "安全通道出错"},
  };
  std::string text;
  for (const auto& reason : kReasons) {
    if ((flags & reason.flag) == 0) continue;
    if (!text.empty()) text += "，";
    text += reason.text;
  }
  return text;
}

// What one request shares with the status callback, which WinHTTP calls on this thread.
struct RequestState {
  DWORD certificateFailure = 0;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0) return;
  if (information != nullptr && length >= sizeof(DWORD)) {
    reinterpret_cast<RequestState*>(context)->certificateFailure = *static_cast<const DWORD*>(information);
  }
}

// The error of a failed WinHTTP call: the call, WinHTTP's text, and for a refused certificate
// what was wrong with it.
Error Failure(const char* call, const RequestState* state = nullptr) {
  const DWORD code = ::GetLastError();
  std::string text = std::string(call) + ": " + DescribeWinHttpError(code);
  if (state != nullptr && state->certificateFailure != 0) {
    text += "：" + DescribeCertificateFailure(state->certificateFailure);
  }
  return MakeError(text);
}

bool IsHttps(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  return ::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) &&
         parts.nScheme == INTERNET_SCHEME_HTTPS;
}

Error RefusedAddress(const std::wstring& url) { return MakeError("下载地址必须使用 https：" + Narrow(url)); }

// A header as text; nothing when the answer has none (or it cannot be read).
std::optional<std::wstring> QueryTextHeader(HINTERNET request, DWORD header) {
  DWORD bytes = 0;
  ::WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

// The address the answer came from, after the redirects WinHTTP followed; nothing, with the
// reason in `error`, when it cannot be had.
std::optional<std::wstring> FinalUrl(HINTERNET request, DWORD& error) {
  // Sized up front and grown on demand, so that a system that does not report the size for a
  // null buffer gets a buffer all the same.
  std::vector<wchar_t> buffer(2048);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::WinHttpQueryOption(request, WINHTTP_OPTION_URL, buffer.data(), &bytes)) {
      return std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
    }
    error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.assign(bytes / sizeof(wchar_t) + 1, L'\0');
  }
  return std::nullopt;
}

// The refusal of a redirect to http; `location` is where it pointed.
Error RefusedRedirect(const std::wstring& location) {
  return MakeError("拒绝重定向到非 https 地址：" + Narrow(location));
}

// Whether the answer in `request` redirects to an address that is not https.
std::optional<std::wstring> RedirectAwayFromHttps(HINTERNET request) {
  const std::optional<std::wstring> location = QueryTextHeader(request, WINHTTP_QUERY_LOCATION);
  if (!location || location->find(L"://") == std::wstring::npos || IsHttps(*location)) return std::nullopt;
  return location;
}

}  // namespace

Result<void> HttpsGet(const std::string& url, const std::string& /*extraCaFile: see the top*/,
                      const HttpsGetHandlers& handlers) {
  // The package is a program that will be run: it comes over https only. The address is
  // checked before anything connects.
  const std::wstring wideUrl = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
    if (::GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) return RefusedAddress(wideUrl);
    return Failure("WinHttpCrackUrl");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return RefusedAddress(wideUrl);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  // The system's proxy settings, automatic detection included (Windows 8.1 and later); an
  // older system refuses that access type, and then gets the WinHTTP proxy setting.
  InternetHandle session(::WinHttpOpen(L"Sequelle", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    session.reset(::WinHttpOpen(L"Sequelle", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return Failure("WinHttpOpen");
  if (!::WinHttpSetTimeouts(session.get(), 0, kTimeoutMilliseconds, kTimeoutMilliseconds, kTimeoutMilliseconds)) {
    return Failure("WinHttpSetTimeouts");
  }
  InternetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return Failure("WinHttpConnect");
  InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return Failure("WinHttpOpenRequest");
  // Redirects are followed, but never from https to http. This is WinHTTP's default; it is set
  // so that no change of default can weaken it, and the answer is checked below as well.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
    return Failure("WinHttpSetOption");
  }
  if (handlers.keepGoing && !handlers.keepGoing()) return MakeError(kInterrupted);
  RequestState state;
  if (::WinHttpSetStatusCallback(request.get(), OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return Failure("WinHttpSetStatusCallback");
  }
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(&state))) {
    return Failure("WinHttpSendRequest", &state);
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
    // A redirect from https to http may fail here (ERROR_WINHTTP_REDIRECT_FAILED, as under
    // Wine) instead of arriving as the 3xx answer below; the address is told when it can be had.
    const DWORD error = ::GetLastError();
    if (error == ERROR_WINHTTP_REDIRECT_FAILED) {
      if (const std::optional<std::wstring> location = RedirectAwayFromHttps(request.get())) {
        return RefusedRedirect(*location);
      }
    }
    ::SetLastError(error);
    return Failure("WinHttpReceiveResponse", &state);
  }

  DWORD status = 0;
  DWORD statusBytes = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes, WINHTTP_NO_HEADER_INDEX)) {
    return Failure("WinHttpQueryHeaders");
  }
  // A redirect to http is not followed and arrives here as the answer itself; a WinHTTP that
  // followed it anyway is caught by the final address.
  if (status >= 300 && status < 400) {
    if (const std::optional<std::wstring> location = RedirectAwayFromHttps(request.get())) {
      return RefusedRedirect(*location);
    }
  }
  // Wine 8 does not know WINHTTP_OPTION_URL (ERROR_INVALID_PARAMETER); there the redirect
  // policy, which Wine enforces, and the Location check above stand alone.
  DWORD urlError = ERROR_SUCCESS;
  if (const std::optional<std::wstring> finalUrl = FinalUrl(request.get(), urlError)) {
    if (!IsHttps(*finalUrl)) return RefusedRedirect(*finalUrl);
  } else if (urlError != ERROR_INVALID_PARAMETER) {
    ::SetLastError(urlError);
    return Failure("WinHttpQueryOption");
  }

  // Content-Length is read as text: WINHTTP_QUERY_FLAG_NUMBER is 32 bits wide, and Wine 8 refuses
  // WINHTTP_QUERY_FLAG_NUMBER64 (ERROR_INVALID_PARAMETER).
  std::int64_t contentLength = -1;
  if (const std::optional<std::wstring> length = QueryTextHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
    const std::optional<std::int64_t> value = ReadAsciiDigits(Narrow(*length));
    if (!value) return MakeError("无效的 Content-Length：" + Narrow(*length));
    contentLength = *value;
  }
  if (std::optional<std::string> stop = handlers.onHeaders(static_cast<int>(status), contentLength)) {
    return MakeError(*stop);
  }

  std::vector<char> buffer(kReadPiece);
  for (;;) {
    if (handlers.keepGoing && !handlers.keepGoing()) return MakeError(kInterrupted);
    // Waits for the next bytes of the body; 0 at its end.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available)) return Failure("WinHttpQueryDataAvailable");
    if (available == 0) break;
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), buffer.data(), std::min<DWORD>(available, kReadPiece), &read)) {
      return Failure("WinHttpReadData");
    }
    if (read == 0) break;
    if (std::optional<std::string> stop = handlers.onBody({buffer.data(), read})) return MakeError(*stop);
  }
  return {};
}

}  // namespace sequelle
