// The walk through a folder and all below it that finds the recordings: what Windows and
// Linux list differs (file ids, sizes, links), what the walk hands on does not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace sequelle {

struct ListingCallbacks {
  // Gets each regular file below the root whose name passes `accept`, as root joined with its
  // path below, with its identity, and with its size where the folder's listing tells it (on
  // Windows; Linux's tells none, and a stat per file would cost more than the listing). FIFOs,
  // devices and sockets are passed over.
  std::function<bool(std::string_view name)> accept;
  std::function<void(std::string path, FileIdentity identity, std::optional<std::int64_t> size)> onFile;
  // Gets each folder that could not be listed and the reason; the walk goes on without it.
  std::function<void(const std::string& folder, const std::string& reason)> onError;
  // Gets each symbolic link below the root to a folder, or to a regular file whose name passes
  // `accept`; neither is walked nor listed. Optional.
  std::function<void(const std::string& path, bool toFolder)> onLink;
  // Gets each folder below the root (its path and its name) before it is walked; false keeps
  // the walk out of it. Optional: every folder is walked.
  std::function<bool(const std::string& path, std::string_view name)> acceptFolder;
};
// Lists every file below `root` at any depth, hidden ones included, in the order of the folder
// listing. Symbolic links below the root are not followed (`root` itself may be one); a folder
// reached twice (a bind mount) is walked once.
void ListFilesRecursively(const std::string& root, const ListingCallbacks& callbacks);

}  // namespace sequelle
