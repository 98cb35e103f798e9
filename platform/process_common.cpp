/*
 * Builds child cleanup and pipe draining on each platform's own calls.
 */
#include <array>

#include "platform/process.h"

namespace sequelle {

ChildProcess::~ChildProcess() {
  if (!state_) return;
  // Comes first, since Wait alone blocks until the child ends.
  Kill();
  Wait();
}

void ReadToEnd(PipeReader& reader, const std::function<void(std::string_view bytes)>& onBytes) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const Result<size_t> read = reader.Read(buffer.data(), buffer.size());
    // Callers cannot tell a failed read from the end.
    if (!read || read.value() == 0) return;
    if (onBytes) onBytes(std::string_view(buffer.data(), read.value()));
  }
}

}  // namespace sequelle
