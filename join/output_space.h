// How much room a day's merge takes on the disk of its output: a day is merged only where it
// fits, so that a full disk costs no hour-long ffmpeg run that cannot end well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sequelle {

// The free space a merge of one part needs: `newBytes` (its sources) for the new part, the
// ".tmp"; for an append (`appendedBytes`, the part's file on disk, else nothing) the joined
// file, ".tmp.swp", as large as both, which is written while the old file and the ".tmp" are
// still there; and 1 % more, rounded up, for what the container and the record add.
std::int64_t SpaceNeeded(std::int64_t newBytes, std::optional<std::int64_t> appendedBytes);

// The file system that holds `folder`, or the nearest folder above it that is there (a day's
// folder is made only when it is merged); nothing when none is.
std::optional<std::uint64_t> FileSystemOf(const std::string& folder);

}  // namespace sequelle
