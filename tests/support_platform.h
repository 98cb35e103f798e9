// What tests/support.cpp asks of tests/support_posix.cpp and tests/support_win32.cpp besides
// the functions of tests/support.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support.h"

namespace sequelle::testing {

// The writer that grows a file for GrowingFile (tests/writer/file_writer.cpp), beside the tool.
std::string TestWriterPath();

// Runs a program as RunProgram does, with its standard input as `input` says.
RunResult RunChild(const std::vector<std::string>& argv, const std::string& folder, ChildInput input);

// Gives this process a standard input that holds `bytes` (a pipe whose writer is closed) until
// the end of the scope; a child started with ChildInput::kInherit reads them.
class ScopedStandardInput {
 public:
  explicit ScopedStandardInput(const std::string& bytes);
  ~ScopedStandardInput();
  ScopedStandardInput(const ScopedStandardInput&) = delete;
  ScopedStandardInput& operator=(const ScopedStandardInput&) = delete;

 private:
  std::intptr_t saved_;  // the standard input it replaced: a descriptor, or a handle
};

}  // namespace sequelle::testing
