// The entry point: banner, options, checks, join.
#pragma once

#include <string>
#include <vector>

#include "join/join_worker.h"
#include "platform/console.h"

namespace sequelle {

// The help banner, each line ended by CR LF.
std::string BuildBanner();

enum class ArgumentsRead {
  kOk,
  kBadType,
  kMissingValue,
  kLineBreak,
  kBadSettle,
  kBadNamePattern,
  kBadZone,
  kBadPruneAge,
  kBadJobs,
  kUnknownOption,
  kBadGap,
  kNothingToShow
};
struct ArgumentsResult {
  ArgumentsRead outcome = ArgumentsRead::kOk;
  std::string option;    // the option at fault
  bool help = false;     // -h or --help
  bool version = false;  // --version
  bool quiet = false;    // -q
  bool show = false;     // --show: the paths are day files to show, not folders to merge
  std::string reason;    // why a value was refused (kBadNamePattern, kBadZone)
};
// Reads the arguments into the worker; stops at a bad -t value, a --settle value that is no whole
// number of seconds, a --name-pattern that is no pattern or lacks the date's groups, or a value
// option with no value, and at a --gap value that is no whole number of seconds; --show without
// a path is kNothingToShow.
// An -o or -f value with a line break or carriage return is refused once all are read: ffmpeg
// echoes such a path and the concat list cannot hold it. An argument that begins with "-", is
// no option and names no existing file or folder is a mistyped option (kUnknownOption, the
// first such one in `option`), not a path.
ArgumentsResult ReadArguments(const std::vector<std::string>& args, JoinWorker& worker);

// The exit statuses: every planned day merged and its sources retired (or nothing to merge);
// anything failed; a usage error. An interrupt by signal N ends with 128 + N.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

struct Program {
  // Runs one whole run and returns the process's exit status.
  static int Main(const std::vector<std::string>& args, Console& console);
};

}  // namespace sequelle
