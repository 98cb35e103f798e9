#include "platform/command_line_win32.h"

#include <string_view>

namespace sequelle {
namespace {

bool NeedsQuotes(std::string_view argument) {
  if (argument.empty() || argument.find_first_of(" \t") != std::string_view::npos) return true;
  if (argument.find_first_of("\\/") != std::string_view::npos) return true;
  // "D:out.mkv" and "file:x" are paths to ffmpeg; "-c:v" and "-bsf:a" are option names.
  return argument.find(':') != std::string_view::npos && argument.front() != '-';
}

// The C runtime's rule: 2n backslashes before a quote give n and the quote delimits, 2n+1 give n
// and a literal quote; backslashes before anything else are literal.
void AppendArgument(std::string& line, std::string_view argument) {
  const bool quoted = NeedsQuotes(argument);
  if (quoted) line += '"';
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    line += c;
    backslashes = 0;
  }
  line.append(quoted ? backslashes * 2 : backslashes, '\\');
  if (quoted) line += '"';
}

}  // namespace

Result<std::string> BuildCommandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) return MakeError("no program given");
  for (const std::string& argument : argv) {
    if (argument.find('\0') != std::string::npos) return MakeError("an argument holds a NUL character");
  }
  const std::string& program = argv.front();
  if (program.find('"') != std::string::npos) return MakeError(program + ": a program name cannot hold a double quote");
  std::string line;
  // The program name ends at the next quote, or at the first blank when it is bare; backslashes
  // in it are never escapes.
  if (program.empty() || program.find_first_of(" \t") != std::string::npos) {
    line += '"' + program + '"';
  } else {
    line += program;
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    AppendArgument(line, argv[i]);
  }
  return line;
}

}  // namespace sequelle
