#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files_posix.h"
#include "platform/folder_listing.h"

namespace sequelle {

void ListFilesRecursively(const std::string& root, const ListingCallbacks& callbacks) {
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::string> pending{root};
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
      // A folder that vanished between its listing and now is not worth a warning.
      if (errno != ENOENT) callbacks.onError(folder, DescribeError(errno));
      continue;
    }
    struct stat self {};
    if (::fstat(::dirfd(dir.get()), &self) == 0 && !visited.insert({self.st_dev, self.st_ino}).second) continue;
    const auto device = static_cast<std::uint64_t>(self.st_dev);

    subfolders.clear();
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) callbacks.onError(folder, DescribeError(errno));
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      FileIdentity identity{device, static_cast<std::uint64_t>(entry->d_ino)};
      if (type == DT_UNKNOWN) {
        struct stat info {};
        // A file that disappeared since the folder was read is passed over.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(info.st_mode) ? DT_LNK
                                     : (S_ISDIR(info.st_mode) ? DT_DIR : (S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN));
        identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
      }
      if (type == DT_LNK) {
        // A link is not walked: it is a second name of a recording or folder found elsewhere,
        // or of one outside what was named. A dangling one is passed over.
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0) continue;
        const bool folderLink = S_ISDIR(info.st_mode);
        if ((folderLink || (S_ISREG(info.st_mode) && callbacks.accept(name))) && callbacks.onLink) {
          callbacks.onLink(JoinPath(folder, name), folderLink);
        }
        continue;
      }
      if (type == DT_DIR) {
        std::string path = JoinPath(folder, name);
        if (!callbacks.acceptFolder || callbacks.acceptFolder(path, name)) subfolders.push_back(std::move(path));
      } else if (type == DT_REG && callbacks.accept(name)) {
        callbacks.onFile(JoinPath(folder, name), identity, std::nullopt);
      }
    }
    // Depth first, each folder's subfolders in listing order.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
  }
}

}  // namespace sequelle
