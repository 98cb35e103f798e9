#include "app/ffmpeg_check.h"

#include "join/join_worker.h"

namespace sequelle {

FfmpegCheck::FfmpegCheck(const std::string& command) {
  // Like every ffmpeg the tool starts, it reads nothing from the user's terminal.
  Result<ChildProcess> started =
      ChildProcess::Start({command, "-version"}, {ChildInput::kNullDevice, ChildOutput::kPipes, ""});
  if (!started) {
    ended_ = true;
    return;
  }
  child_.emplace(std::move(started).value());
  watcher_ = std::jthread([this] {
    // Only the exit code counts. Both streams are drained at the same time, so a program that
    // writes much to the one not being read cannot block on a full pipe.
    {
      std::jthread errorReader([this] { ReadToEnd(child_->StderrReader()); });
      ReadToEnd(child_->StdoutReader());
    }
    exitCode_ = child_->Wait();
    ended_ = true;
  });
}

bool FfmpegCheck::Passed() {
  if (watcher_.joinable()) watcher_.join();
  return child_.has_value() && exitCode_ == 0;
}

bool JoinWorker::CheckFfmpegAsync() { return FfmpegCheck(FfmpegCmd()).Passed(); }

}  // namespace sequelle
