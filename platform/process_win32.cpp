// The Windows side of the process seam is not built yet: every start fails with a clear reason.
#include "platform/process.h"

namespace sequelle {

struct ChildProcess::State {};

Result<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const StartOptions&) {
  return MakeError((argv.empty() ? std::string() : argv[0]) + ": starting programs is not implemented on Windows yet");
}

}  // namespace sequelle
