/*
 * Converts text between UTF-8 and UTF-16, and builds path and error texts on those conversions.
 * Both converters call Windows twice, first for the length and then to fill a string of that size.
 * ExtendedPath widens its input before resolving it; DescribeWindowsError narrows the system's
 * message last.
 */
#include "platform/text_win32.h"

#include <windows.h>

#include <vector>

namespace sequelle {

std::wstring Widen(std::string_view utf8) {
  // Windows treats an input length of 0 as an error, so empty text never reaches the calls.
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), length, nullptr,
                        nullptr);
  return narrow;
}

std::wstring ExtendedPath(const std::string& path) {
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Slashes are already turned, so "//?/C:/a" matches too and skips the folding below.
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // GetFullPathNameW folds "." and "..", and makes a relative path absolute; it works on text
  // alone and needs no file to exist.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::vector<wchar_t> full(needed);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // `needed` counts the terminating null and `length` does not, so a complete result is always
  // shorter than `needed`.
  if (length == 0 || length >= needed) return wide;
  std::wstring absolute(full.data(), length);
  // A device ("NUL" comes back as \\.\NUL) is no file: it keeps its own form.
  if (absolute.rfind(L"\\\\.\\", 0) == 0) return absolute;
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);  // \\server\share
  return L"\\\\?\\" + absolute;
}

std::string DescribeWindowsError(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // On success the system allocated `text`; it must be copied before LocalFree releases it.
  if (length == 0 || text == nullptr) return "Windows error " + std::to_string(code);
  std::wstring message(text, length);
  ::LocalFree(text);
  // For code 5, "Access is denied." plus its line end becomes "Access is denied. (5)" on an
  // English system.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return Narrow(message) + " (" + std::to_string(code) + ")";
}

}  // namespace sequelle
