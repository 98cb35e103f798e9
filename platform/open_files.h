// Which files another program holds open for writing: a camera, an upload or a sync tool still
// at work on a recording, or an ffmpeg that a killed run left behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace sequelle {

struct OpenFileQuery {
  std::string path;
  FileIdentity identity;  // as VersionOf gives it
};

// For each file, in order: who holds it open for writing, in words for a message ("进程 4242
// (recorder)"), or nothing when no program this process can see does. Linux reads every
// process's descriptors under /proc (a process of another user is seen only with the rights to
// read its folder); Windows opens each file sharing reading alone, which fails while another
// program has it open for writing. Programs on another machine (a camera writing to a share)
// are never seen.
std::vector<std::optional<std::string>> FindWriters(const std::vector<OpenFileQuery>& files);

}  // namespace sequelle
