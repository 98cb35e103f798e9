// Pieces the Windows tests of platform/ share: the test child (tests/win32/test_child.cpp)
// built beside the test program, a scratch folder, and an environment variable set for one test.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/text_win32.h"

namespace sequelle::testing {

inline std::filesystem::path TestProgramFolder() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

inline std::string TestChildPath() { return Narrow((TestProgramFolder() / L"sequelle_test_child.exe").wstring()); }

struct ChildRun {
  ExitCode exitCode = -1;
  std::string out;
  std::string err;
};

// Starts `argv` with its output on pipes and reads both to their ends; the start's error, if it
// fails, is in `err`.
inline ChildRun RunChild(const std::vector<std::string>& argv, StartOptions options = {}) {
  options.output = ChildOutput::kPipes;
  if (options.input == ChildInput::kInherit) options.input = ChildInput::kNullDevice;
  ChildRun run;
  Result<ChildProcess> started = ChildProcess::Start(argv, options);
  if (!started) {
    run.err = started.error().text;
    return run;
  }
  {
    std::jthread errors([&] { ReadToEnd(started.value().StderrReader(), [&](std::string_view b) { run.err += b; }); });
    ReadToEnd(started.value().StdoutReader(), [&](std::string_view b) { run.out += b; });
  }
  run.exitCode = started.value().Wait();
  return run;
}

// A fresh folder under the temporary folder, removed at the end unless the test failed.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = std::filesystem::temp_directory_path() /
            (L"sequelle-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count_));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept test folder: " << Narrow(path_.wstring()) << "\n";
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::wstring& name) const { return Narrow((path_ / name).wstring()); }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// Sets (or, with nothing, removes) an environment variable until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const std::wstring& name, const std::optional<std::wstring>& value) : name_(name) {
    std::wstring old(32768, L'\0');
    ::SetLastError(ERROR_SUCCESS);  // an empty value also gives 0
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), old.data(), static_cast<DWORD>(old.size()));
    if (length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = old.substr(0, length);
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

}  // namespace sequelle::testing
