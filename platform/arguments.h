// The program's own command-line arguments.
#pragma once

#include <string>
#include <vector>

namespace sequelle {

// The arguments main() was given, without the program name, in UTF-8. Linux hands them over as
// they are; Windows parses its UTF-16 command line, since the C runtime's argv holds them in the
// ANSI code page, which cannot spell every file name.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace sequelle
