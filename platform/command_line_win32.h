// The one command-line text a Windows program gets in place of an argument vector. Only the
// *_win32.cpp files of platform/ include this.
#pragma once

#include <string>
#include <vector>

#include "helpers/result.h"

namespace sequelle {

// Joins argv into the text CreateProcessW takes, by single spaces, such that CommandLineToArgvW
// and the C runtime's parser give back exactly argv. An argument is put in double quotes when it
// is empty, holds a space or a tab, or is a path (a backslash, a slash, or a colon anywhere but
// in an option name such as "-c:v"); the others stay bare. A double quote inside becomes \" and
// the backslashes before it or before a closing quote are doubled. The program name (argv[0])
// is parsed by other rules (up to the next quote, no escapes): it is quoted only when it holds
// a space or a tab, or is empty. Fails for a NUL anywhere, or a double quote in the program name,
// which no command line can carry.
Result<std::string> BuildCommandLine(const std::vector<std::string>& argv);

}  // namespace sequelle
