// When a recording is finished: cameras write around the clock, and a nightly run always meets
// a file that a camera, an upload or a sync tool is still writing. A file is settled when no
// program this machine can see holds it open for writing and, if it is not whole yet (no
// index, data that ends before its index says, written in fragments, empty), when it has not
// changed for a while by the clock of the file system that holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "helpers/result.h"
#include "media/media_probe.h"

namespace sequelle {

// How long a file that is not whole must stay unchanged before it counts as settled (a camera
// or an upload that paused, or stopped for good); --settle sets it.
inline constexpr std::chrono::seconds kDefaultSettleAge(300);

// Why a file, probed as `probed`, of `size` bytes, may still be being written: its probe failed
// (no index yet), its data ends before its index says, it is an MP4 written in fragments, or it
// is empty. Empty when it is whole.
std::string WhyIncomplete(const Result<MediaInfo>& probed, std::int64_t size);

// The time now on the clocks of file systems, which stamp the files written on them: a share's
// server, not this machine, sets the times of its files, and the two clocks may differ by
// minutes.
class FileSystemClock {
 public:
  // Now, in nanoseconds since 1970, on the clock of the file system with the device number
  // `device`: read once per file system from a short-lived file written into the first of
  // `folders` that lies on it and takes one, then carried on by this machine's steady clock.
  // This machine's own clock when none does (or `folders` is empty: a dry run writes nothing).
  std::int64_t Now(std::uint64_t device, const std::vector<std::string>& folders);

 private:
  struct Reading {
    std::int64_t nanoseconds;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex_;  // days merged side by side ask at the same time
  std::map<std::uint64_t, Reading> readings_;
};

}  // namespace sequelle
