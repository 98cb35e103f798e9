// Text at the Windows seam: UTF-8 inside the tool, UTF-16 at every Windows call. Only the
// *_win32.cpp files of platform/ include this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sequelle {

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The absolute form of `path` against the current drive and folder, with backslashes, and "."
// and ".." folded as text; every other name stays as written, also one that ends in a space or a
// dot (which GetFullPathNameW drops: "cam." would become "cam", another folder). A device name
// ("NUL") gives the device's \\.\ form, a \\?\ path comes back as it is. Nothing when Windows
// cannot read the path at all.
std::optional<std::wstring> FullPathKeepingNames(std::wstring_view path);

// The form of `path` that Windows' file calls take at any length and literally (no trimming of
// trailing dots or spaces, no "/" separator): its full form (FullPathKeepingNames) as
// "\\?\C:\..." or "\\?\UNC\server\share\...".
std::wstring ExtendedPath(const std::string& path);

// The text of a Windows error code (GetLastError()), in UTF-8, without the trailing line end.
std::string DescribeWindowsError(unsigned long code);

}  // namespace sequelle
