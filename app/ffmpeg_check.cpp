#include <thread>

#include "join/join_worker.h"
#include "platform/process.h"

namespace sequelle {

std::future<bool> JoinWorker::CheckFfmpegAsync() {
  return std::async(std::launch::async, [] {
    // Like every ffmpeg the tool starts, it reads nothing from the user's terminal.
    Result<ChildProcess> started =
        ChildProcess::Start({FfmpegCmd(), "-version"}, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
    if (!started) return false;
    ChildProcess& child = started.value();
    // Only the exit code counts. Both streams are drained at the same time, so a program that
    // writes much to the one not being read cannot block on a full pipe.
    {
      std::jthread errorReader([&] { ReadToEnd(child.StderrReader()); });
      ReadToEnd(child.StdoutReader());
    }
    return child.Wait() == 0;
  });
}

}  // namespace sequelle
