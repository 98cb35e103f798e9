#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "platform/open_files.h"

namespace sequelle {
namespace {

struct DirCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, DirCloser>;

// Reads up to `size` - 1 bytes of a small /proc file into `buffer`, NUL-terminated; the count read.
size_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  ssize_t got = 0;
  do {
    got = ::read(file, buffer, size - 1);
  } while (got < 0 && errno == EINTR);
  ::close(file);
  buffer[got > 0 ? got : 0] = '\0';
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// The "flags:" line of /proc/PID/fdinfo/FD gives the open flags in octal.
bool OpenForWriting(const char* pid, const char* fd) {
  const std::string path = std::string("/proc/") + pid + "/fdinfo/" + fd;
  char text[512];
  if (ReadSmallFile(path.c_str(), text, sizeof text) == 0) return false;
  const std::string_view info(text);
  const size_t at = info.find("flags:");
  if (at == std::string_view::npos) return false;
  const long flags = std::strtol(text + at + 6, nullptr, 8);
  return (flags & O_ACCMODE) != O_RDONLY;
}

std::string Describe(const char* pid) {
  const std::string path = std::string("/proc/") + pid + "/comm";
  char name[64];
  std::string text = std::string("进程 ") + pid;
  if (ReadSmallFile(path.c_str(), name, sizeof name) > 0) {
    std::string_view shown(name);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\0')) shown.remove_suffix(1);
    text += " (" + std::string(shown) + ")";
  }
  return text;
}

}  // namespace

std::vector<std::optional<std::string>> FindWriters(const std::vector<OpenFileQuery>& files) {
  std::vector<std::optional<std::string>> writers(files.size());
  if (files.empty()) return writers;
  std::multimap<FileIdentity, size_t> wanted;
  for (size_t i = 0; i < files.size(); ++i) wanted.emplace(files[i].identity, i);

  // One stat per open descriptor of every process: a few milliseconds on a machine of a few
  // hundred processes. stat follows the descriptor's link to the file it has open; a pipe or a
  // socket has an identity of its own file system that no recording shares.
  const Folder processes(::opendir("/proc"));
  if (!processes) return writers;
  const pid_t self = ::getpid();
  while (const dirent* process = ::readdir(processes.get())) {
    const char* pid = process->d_name;
    if (pid[0] < '1' || pid[0] > '9' || std::atol(pid) == self) continue;
    const std::string path = std::string("/proc/") + pid + "/fd";
    const int fdFolder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0) continue;  // gone, or another user's
    const Folder descriptors(::fdopendir(fdFolder));
    if (!descriptors) {
      ::close(fdFolder);
      continue;
    }
    while (const dirent* descriptor = ::readdir(descriptors.get())) {
      if (descriptor->d_name[0] == '.') continue;
      struct stat opened {};
      if (::fstatat(fdFolder, descriptor->d_name, &opened, 0) != 0 || !S_ISREG(opened.st_mode)) continue;
      const auto [first, last] = wanted.equal_range(
          FileIdentity{static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino)});
      if (first == last || !OpenForWriting(pid, descriptor->d_name)) continue;
      for (auto it = first; it != last; ++it) {
        if (!writers[it->second]) writers[it->second] = Describe(pid);
      }
    }
  }
  return writers;
}

}  // namespace sequelle
