#include "platform/text_win32.h"

#include <windows.h>

#include <algorithm>
#include <optional>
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

namespace {

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

// GetFullPathNameW's answer for `path`; nothing when it has none.
std::optional<std::wstring> SystemFullPath(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::vector<wchar_t> full(needed);
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::nullopt;
  return std::wstring(full.data(), length);
}

// The end of the name that starts at `from`.
size_t EndOfName(std::wstring_view path, size_t from) {
  while (from < path.size() && !IsSlash(path[from])) ++from;
  return from;
}

// The length of the root of an absolute path, its separator included: "C:\" or
// "\\server\share\".
size_t AbsoluteRootLength(std::wstring_view path) {
  if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
    const size_t share = EndOfName(path, EndOfName(path, 2) + 1);
    return std::min(path.size(), share + 1);
  }
  return std::min<size_t>(path.size(), 3);
}

// Adds the names of `rest` to `names`, folding "." and ".." (never above the root) and empty
// names (doubled separators); every other name stays as written.
void FoldNames(std::wstring_view rest, std::vector<std::wstring>& names) {
  size_t at = 0;
  while (at < rest.size()) {
    const size_t end = EndOfName(rest, at);
    const std::wstring_view name = rest.substr(at, end - at);
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.emplace_back(name);
    }
    at = end + 1;
  }
}

}  // namespace

std::optional<std::wstring> FullPathKeepingNames(std::wstring_view input) {
  std::wstring path(input);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;  // taken literally already
  // Windows' own reading knows the current drive, each drive's current folder and the devices
  // ("NUL" comes back as \\.\NUL, which is no file and keeps its form).
  const std::optional<std::wstring> system = SystemFullPath(path);
  if (!system || system->rfind(L"\\\\.\\", 0) == 0) return system;
  // But it also drops the spaces and dots a name ends in ("cam ." -> "cam"), which NTFS keeps
  // in a name made through a \\?\ path, or by a camera writing to a share: the names are
  // folded here, on the absolute folder the path starts from, as written.
  std::wstring base;
  size_t restFrom = 0;
  const bool drive = path.size() >= 2 && path[1] == L':';
  if (drive && path.size() >= 3 && IsSlash(path[2])) {
    base = path.substr(0, 3);  // C:\x
    restFrom = 3;
  } else if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
    restFrom = AbsoluteRootLength(path);  // \\server\share\x
    base = path.substr(0, restFrom);
  } else {
    // \x (the current drive's root), C:x (drive C's current folder), x (the current folder).
    const bool fromRoot = IsSlash(path.front());
    const std::optional<std::wstring> folder = SystemFullPath(fromRoot ? std::wstring(L"\\")
                                                              : drive  ? path.substr(0, 2)
                                                                       : std::wstring(L"."));
    if (!folder) return std::nullopt;
    base = *folder;
    restFrom = fromRoot ? 1 : drive ? 2 : 0;
  }
  const size_t rootLength = AbsoluteRootLength(base);
  std::wstring full = base.substr(0, rootLength);
  std::vector<std::wstring> names;
  FoldNames(std::wstring_view(base).substr(rootLength), names);
  FoldNames(std::wstring_view(path).substr(restFrom), names);
  for (const std::wstring& name : names) {
    if (!IsSlash(full.back())) full += L'\\';
    full += name;
  }
  // A folder named with a separator at its end keeps it, as GetFullPathNameW keeps it.
  if (!names.empty() && IsSlash(path.back())) full += L'\\';
  return full;
}

std::wstring ExtendedPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  std::optional<std::wstring> full = FullPathKeepingNames(wide);
  if (!full) {
    std::wstring asGiven = wide;
    for (wchar_t& c : asGiven) {
      if (c == L'/') c = L'\\';
    }
    return asGiven;
  }
  std::wstring& absolute = *full;
  if (absolute.rfind(L"\\\\?\\", 0) == 0 || absolute.rfind(L"\\\\.\\", 0) == 0) return absolute;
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
