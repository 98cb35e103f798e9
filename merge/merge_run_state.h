// The state one ffmpeg run shares between its two stream readers, the printer and the outcome
// rules.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "merge/merge_error.h"
#include "platform/process.h"

namespace sequelle {

// Every output line of ffmpeg, both streams mixed, and the one-shot signal that no more will
// come. Two writers, one reader; the reader wakes as soon as a line or the end arrives.
class LineQueue {
 public:
  enum class Taken { kLine, kEnded, kTimedOut };

  void Push(std::string line);
  // Raising it twice does no harm.
  void RaiseOutputEnded();
  // The oldest line, or, when none is waiting: kEnded once the output has ended, otherwise
  // kTimedOut after waiting up to `timeout` for either.
  Taken Take(std::string& line, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool outputEnded_ = false;
};

struct MergeRunState {
  LineQueue Lines;
  ChildProcess* FfmpegProcess = nullptr;
  // Written by the error callback on the printer's thread, read after all activities ended.
  std::optional<MergeErrorCode> ErrorCode;
  std::optional<std::string> ErrorFile;
  std::atomic<int> OpenReaders{2};
  // Whether the lines of ffmpeg's dump of its inputs and outputs (IsDumpLine) are passed on.
  // Only -v shows them; a month file's dump is over 250,000 lines of chapters.
  bool PassDumpLines = true;
  std::atomic<bool> CodecUnsupported{false};
  std::atomic<bool> OutputWriteFailed{false};  // a line said the output could not be written
  std::atomic<bool> OutputOutOfSpace{false};   // and that the disk, or the user's quota, was full
};

}  // namespace sequelle
