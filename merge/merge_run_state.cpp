/*
 * Hands lines to the reader in arrival order under one mutex, reporting the end only once the
 * queue is empty.
 */
#include "merge/merge_run_state.h"

namespace sequelle {

void LineQueue::Push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Notified after unlocking, so the woken reader need not wait for this thread's lock.
  changed_.notify_one();
}

void LineQueue::RaiseOutputEnded() {
  {
    std::lock_guard lock(mutex_);
    outputEnded_ = true;
  }
  changed_.notify_one();
}

LineQueue::Taken LineQueue::Take(std::string& line, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (lines_.empty() && !outputEnded_) {
    changed_.wait_for(lock, timeout, [&] { return !lines_.empty() || outputEnded_; });
  }
  // Checked before the end flag: two lines left give kLine twice, then kEnded.
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return Taken::kLine;
  }
  return outputEnded_ ? Taken::kEnded : Taken::kTimedOut;
}

}  // namespace sequelle
