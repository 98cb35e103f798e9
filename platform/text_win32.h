// Text at the Windows seam: UTF-8 inside the tool, UTF-16 at every Windows call. Only the
// *_win32.cpp files of platform/ include this.
#pragma once

#include <string>
#include <string_view>

namespace sequelle {

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The form of `path` that Windows' file calls take at any length: an absolute path as
// "\\?\C:\..." or "\\?\UNC\server\share\...", with its separators made backslashes and "." and
// ".." folded; a relative path is made absolute against the current folder first. Such a path
// is taken literally by Windows (no trimming of trailing dots or spaces, no "/" separator).
std::wstring ExtendedPath(const std::string& path);

// The text of a Windows error code (GetLastError()), in UTF-8, without the trailing line end.
std::string DescribeWindowsError(unsigned long code);

}  // namespace sequelle
