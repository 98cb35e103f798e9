// A small program that the Windows tests of platform/ start through the seams and read back:
// what it was given (arguments, input, environment, folder), where it was found, how the
// console seam writes, what the console's control events turn into, and what it lives as.
// Its first argument names the part; everything goes to its standard output.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/signals_win32.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

void Print(HANDLE output, std::string_view text) {
  DWORD written = 0;
  ::WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
void Print(std::string_view text) { Print(::GetStdHandle(STD_OUTPUT_HANDLE), text); }

std::string OwnPath() {
  wchar_t path[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 32768);
  return Narrow(std::wstring_view(path, length));
}

std::string Variable(const std::string& name) {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(Widen(name).c_str(), value, 32768);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "(unset)";
  return Narrow(std::wstring_view(value, length));
}

// A progress line, then the next one over it as the printer writes it, its first character
// cut in two between writes.
void WriteProgressLines(StdoutConsole& console) {
  const std::string first = "进";
  console.Write("进度 1 之前的一行很长的文字");
  console.Write(kEraseLine);
  console.Write(first.substr(0, 2));
  console.Write(first.substr(2) + "度 2");
}

// The text of the console row the cursor is on, without the blanks after it.
std::string CursorRow(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console, &info)) return "GetConsoleScreenBufferInfo failed";
  std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()), {0, info.dwCursorPosition.Y},
                                &read);
  row.resize(read);
  while (!row.empty() && row.back() == L' ') row.pop_back();
  return Narrow(row);
}

int Run(const std::vector<std::string>& args) {
  const std::string part = args.empty() ? "" : args[0];
  if (part == "path") {
    Print(OwnPath());
  } else if (part == "args") {
    for (size_t i = 1; i < args.size(); ++i) Print(args[i] + '\0');
  } else if (part == "relay") {
    // Starts the rest of the arguments as a child of its own that writes where this one does.
    std::vector<std::string> argv = {OwnPath()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    Result<ChildProcess> child = ChildProcess::Start(argv, {ChildInput::kInherit, ChildOutput::kInherit, "", {}});
    if (!child) {
      Print(child.error().text);
      return 1;
    }
    return child.value().Wait();
  } else if (part == "exit" && args.size() == 2) {
    ::ExitProcess(static_cast<UINT>(std::stoll(args[1])));
  } else if (part == "hang") {
    // The handshake: the test acts once it has read this line.
    Print("ready " + std::to_string(::GetCurrentProcessId()) + "\n");
    ::Sleep(INFINITE);
  } else if (part == "stdin") {
    char buffer[4096];
    DWORD read = 0;
    size_t total = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
      total += read;
    }
    Print(std::to_string(total));
  } else if (part == "env") {
    for (size_t i = 1; i < args.size(); ++i) Print(Variable(args[i]) + "|");
  } else if (part == "errormode") {
    // The error mode it was started with: inherited from its parent.
    Print(std::to_string(::GetErrorMode()));
  } else if (part == "cwd") {
    wchar_t folder[32768];
    Print(Narrow(std::wstring_view(folder, ::GetCurrentDirectoryW(32768, folder))));
  } else if (part == "console") {
    // Whatever the standard output is.
    StdoutConsole console;
    WriteProgressLines(console);
    console.WriteLine(" 完成");
    console.Write("下一行");
  } else if (part == "console-screen") {
    // The same through this program's own console (it has one without a window), then what the
    // console shows on the cursor's row goes to the pipe the test reads.
    const HANDLE pipe = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
      Print(pipe, "no console: " + DescribeWindowsError(::GetLastError()));
      return 1;
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, screen);
    {
      StdoutConsole console;
      WriteProgressLines(console);
    }
    Print(pipe, CursorRow(screen));
  } else if (part == "is-terminal") {
    // Whether the console seam takes its standard output for a terminal: the test's pipe first,
    // then this program's own console.
    const HANDLE pipe = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const bool onPipe = StdoutConsole().IsTerminal();
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
      Print(pipe, "no console: " + DescribeWindowsError(::GetLastError()));
      return 1;
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, screen);
    const bool onConsole = StdoutConsole().IsTerminal();
    Print(pipe, std::string("pipe ") + (onPipe ? "terminal" : "no terminal") + ", console " +
                    (onConsole ? "terminal" : "no terminal"));
  } else if (part == "interrupt" && args.size() == 2) {
    // Ctrl+C may have been switched off for this process by its parent; the test needs it on.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    PrepareProcessSignals();
    const DWORD event = args[1] == "break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    if (!::GenerateConsoleCtrlEvent(event, 0)) {
      Print("GenerateConsoleCtrlEvent: " + DescribeWindowsError(::GetLastError()));
      return 3;
    }
    // Windows runs the handler on a thread of its own, some time after the call returns.
    const ULONGLONG deadline = ::GetTickCount64() + 20000;
    while (PendingInterrupt() == 0 && ::GetTickCount64() < deadline) ::Sleep(1);
    Print(std::to_string(PendingInterrupt()));
  } else if (part == "note") {
    // What the handler notes for each event in turn, then what PendingInterrupt() gives.
    for (size_t i = 1; i < args.size(); ++i) Print(std::to_string(NoteConsoleControl(std::stoul(args[i]))) + " ");
    Print("-> " + std::to_string(PendingInterrupt()));
  } else if (part == "grandchild") {
    // Starts a hanging child of its own and passes its handshake on; the test then ends this
    // program and looks whether the grandchild went with it.
    Result<ChildProcess> child =
        ChildProcess::Start({OwnPath(), "hang"}, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
    if (!child) {
      Print(child.error().text);
      return 1;
    }
    char buffer[64];
    const Result<size_t> read = child.value().StdoutReader().Read(buffer, sizeof buffer);
    Print(std::string(buffer, read ? read.value() : 0));
    ::Sleep(INFINITE);
  } else {
    Print("unknown part: " + part);
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace sequelle

int main(int argc, char** argv) { return sequelle::Run(sequelle::ProgramArguments(argc, argv)); }
