// A Windows program that stands for a shell script in the Windows tests under Wine: the script
// rides at the end of its file (WriteProgram and ProgramBytes in tests/support.h; the layout is
// in tests/host_win32.h), so that it is one program the tool finds, starts, downloads or
// installs like any other. It runs the script on the host (tests/host_win32.h) with its
// arguments, input, output and exit code. The tool's paths are Windows paths; the script gets
// them in the host's form, so that the same scripts serve the Linux and the Windows tests:
//   - an argument that is an absolute Windows path is given in the host's form;
//   - a concat list (the argument after "-f concat -i") is given as a copy whose entries are in
//     the host's form and whose lines end in "\n"; $STAND_IN_CONCAT_LIST names the list as the
//     tool wrote it;
//   - $STAND_IN_ARGS names a file with the arguments as the tool passed them, one a line, and
//     $STAND_IN_COMMAND_LINE one with the command line as Windows handed it over.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/text_win32.h"
#include "tests/host_win32.h"

namespace sequelle::testing {
namespace {

std::string OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return Narrow(path);
}

bool IsAbsoluteWindowsPath(const std::string& text) {
  const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
                     (text[2] == '\\' || text[2] == '/');
  return drive || text.starts_with("\\\\");
}

std::string HostArgument(const std::string& argument) {
  if (!IsAbsoluteWindowsPath(argument)) return argument;
  return HostFormOf(argument).value_or(argument);
}

// The path in a concat list's "file" line, with ffmpeg's quoting undone: inside single quotes
// every character stands for itself, outside them a backslash escapes the next one.
std::string Unquoted(std::string_view text) {
  std::string value;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && text[i] == '\\' && i + 1 < text.size()) {
      value += text[++i];
    } else {
      value += text[i];
    }
  }
  return value;
}

std::string Quoted(const std::string& path) {
  std::string text = "'";
  for (char c : path) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string HostList(const std::string& list) {
  std::istringstream lines(list);
  std::string converted;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with("file ")) line = "file " + Quoted(HostArgument(Unquoted(line.substr(5))));
    converted += line + "\n";
  }
  return converted;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream file(std::filesystem::path(Widen(path)), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream file(std::filesystem::path(Widen(path)), std::ios::binary);
  file << bytes;
  return static_cast<bool>(file);
}

// What the standard input holds, read to its end; a console or the NUL device (a character
// device either way) gives nothing, without waiting for a user.
std::string StandardInput() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const DWORD type = input == nullptr || input == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : ::GetFileType(input);
  std::string bytes;
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

void WriteTo(DWORD which, std::string_view bytes) {
  const HANDLE output = ::GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return;
    bytes.remove_prefix(written);
  }
}

// The script at the end of this program's own file; nothing when it carries none.
std::optional<std::string> OwnScript() {
  std::ifstream self(std::filesystem::path(Widen(OwnPath())), std::ios::binary | std::ios::ate);
  const std::streamoff size = self.tellg();
  const std::streamoff trailerSize = static_cast<std::streamoff>(8 + kScriptMark.size());
  std::string trailer(static_cast<size_t>(trailerSize), '\0');
  if (size < trailerSize || !self.seekg(size - trailerSize) || !self.read(trailer.data(), trailerSize)) {
    return std::nullopt;
  }
  if (std::string_view(trailer).substr(8) != kScriptMark) return std::nullopt;
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(trailer[static_cast<size_t>(i)]);
  if (length > static_cast<std::uint64_t>(size - trailerSize)) return std::nullopt;
  std::string script(static_cast<size_t>(length), '\0');
  if (!self.seekg(size - trailerSize - static_cast<std::streamoff>(length)) ||
      !self.read(script.data(), static_cast<std::streamsize>(length))) {
    return std::nullopt;
  }
  return script;
}

int Run(const std::vector<std::string>& arguments) {
  const std::optional<std::string> script = OwnScript();
  if (!script) {
    WriteTo(STD_ERROR_HANDLE, "stand-in: " + OwnPath() + " carries no script\n");
    return 126;
  }
  Result<HostRun> prepared = HostRun::Prepare();
  if (!prepared) {
    WriteTo(STD_ERROR_HANDLE, "stand-in: " + prepared.error().text + "\n");
    return 126;
  }
  HostRun& run = prepared.value();
  if (!WriteWhole(run.Folder() + "\\script", *script)) {
    WriteTo(STD_ERROR_HANDLE, "stand-in: cannot write its script to " + run.Folder() + "\n");
    return 126;
  }

  HostRequest request;
  request.argv = {run.HostFolder() + "/script"};
  std::string given;
  for (size_t i = 0; i < arguments.size(); ++i) {
    given += arguments[i] + "\n";
    const bool list = i >= 3 && arguments[i - 3] == "-f" && arguments[i - 2] == "concat" && arguments[i - 1] == "-i";
    if (list) {
      WriteWhole(run.Folder() + "\\list", HostList(ReadWhole(arguments[i])));
      request.argv.push_back(run.HostFolder() + "/list");
      request.environment.emplace_back("STAND_IN_CONCAT_LIST", HostArgument(arguments[i]));
    } else {
      request.argv.push_back(HostArgument(arguments[i]));
    }
  }
  WriteWhole(run.Folder() + "\\arguments", given);
  WriteWhole(run.Folder() + "\\command-line", Narrow(::GetCommandLineW()));
  request.environment.emplace_back("STAND_IN_ARGS", run.HostFolder() + "/arguments");
  request.environment.emplace_back("STAND_IN_COMMAND_LINE", run.HostFolder() + "/command-line");
  wchar_t folder[32768];
  request.folder = Narrow(std::wstring_view(folder, ::GetCurrentDirectoryW(32768, folder)));
  request.input = StandardInput();

  if (const Result<void> started = run.Start(request); !started) {
    WriteTo(STD_ERROR_HANDLE, "stand-in: " + started.error().text + "\n");
    return 126;
  }
  const Result<int> code = run.Wait([](std::string_view bytes) { WriteTo(STD_OUTPUT_HANDLE, bytes); },
                                    [](std::string_view bytes) { WriteTo(STD_ERROR_HANDLE, bytes); });
  if (!code) {
    WriteTo(STD_ERROR_HANDLE, "stand-in: " + code.error().text + "\n");
    return 126;
  }
  return code.value();
}

}  // namespace
}  // namespace sequelle::testing

int main(int argc, char** argv) { return sequelle::testing::Run(sequelle::ProgramArguments(argc, argv)); }
