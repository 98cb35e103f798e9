#include <array>
#include <thread>

#include "app/join_worker.h"
#include "platform/process.h"

namespace sequelle {

bool JoinWorker::CheckFfmpegAsync() {
  // Like every ffmpeg the tool starts, it reads nothing from the user's terminal.
  Result<ChildProcess> started =
      ChildProcess::Start({FfmpegCmd(), "-version"}, {ChildInput::kNullDevice, ChildOutput::kPipes, ""});
  if (!started) return false;
  ChildProcess& child = started.value();
  // Only the exit code counts. Both streams are drained at the same time, so a program that
  // writes much to the one not being read cannot block on a full pipe.
  auto drain = [](PipeReader& reader) {
    std::array<char, 4096> buffer{};
    for (;;) {
      Result<size_t> read = reader.Read(buffer.data(), buffer.size());
      if (!read || read.value() == 0) break;
    }
  };
  {
    std::jthread errorReader([&] { drain(child.StderrReader()); });
    drain(child.StdoutReader());
  }
  return child.Wait() == 0;
}

}  // namespace sequelle
