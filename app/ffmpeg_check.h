// Whether ffmpeg can be started: `ffmpeg -version` must end with 0. The check runs beside the
// work that needs no ffmpeg yet (finding and probing the segments), since both take a while.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"

namespace sequelle {

class FfmpegCheck {
 public:
  // Starts `command -version`; prints nothing.
  explicit FfmpegCheck(const std::string& command);
  FfmpegCheck(const FfmpegCheck&) = delete;
  FfmpegCheck& operator=(const FfmpegCheck&) = delete;
  ~FfmpegCheck() = default;

  // True until the check has its answer.
  bool Running() const { return !ended_.load(); }
  // Waits for the answer: true when the program started and exited with 0.
  bool Passed();

 private:
  std::optional<ChildProcess> child_;
  ExitCode exitCode_ = -1;
  std::atomic<bool> ended_{false};
  std::jthread watcher_;  // last: it uses the members above
};

}  // namespace sequelle
