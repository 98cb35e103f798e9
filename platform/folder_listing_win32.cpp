#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files_win32.h"
#include "platform/folder_listing.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

// One entry of a folder as the listing gives it.
struct FolderEntry {
  std::wstring_view name;
  DWORD attributes = 0;
  DWORD reparseTag = 0;
  std::uint64_t fileId = 0;  // 0 when the listing does not give it
  std::int64_t size = 0;     // of a file
};

// Symbolic links and junctions are name surrogates; other reparse points (deduplicated files,
// cloud placeholders) are the files and folders they look like. Wine marks a Linux link to a
// folder as a reparse point with no tag: that counts as a link too.
bool IsLink(const FolderEntry& entry) {
  return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (entry.reparseTag == 0 || IsReparseTagNameSurrogate(entry.reparseTag));
}

enum class Listed { kDone, kUnsupported, kFailed };

// Reads `folder` through a handle of its own, whose listing gives each entry's file id beside
// its name, so that no file has to be opened for its identity (a file open costs a Windows
// call and, under Wine, half a millisecond). Lists nothing when `firstVisit` says the folder
// was walked already. kUnsupported when the file system cannot list that way (some network
// redirectors); `volume` gets the folder's volume serial number.
Listed ListWithFileIds(const std::string& folder, std::uint64_t& volume,
                       const std::function<bool(const FileIdentity&)>& firstVisit,
                       const std::function<void(const FolderEntry&)>& onEntry, DWORD& error) {
  const Handle dir(::CreateFileW(ExtendedPath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir) {
    error = ::GetLastError();
    return Listed::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(dir.get(), &info)) {
    error = ::GetLastError();
    return Listed::kFailed;
  }
  volume = info.dwVolumeSerialNumber;
  if (!firstVisit(FileIdentity{volume, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow})) {
    return Listed::kDone;  // a folder reached twice is walked once
  }
  // Aligned for the structures, large enough for a few hundred entries a call.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  bool first = true;
  while (::GetFileInformationByHandleEx(dir.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
    kind = FileIdBothDirectoryInfo;
    first = false;
    const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto& raw = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      FolderEntry entry;
      entry.name = std::wstring_view(raw.FileName, raw.FileNameLength / sizeof(wchar_t));
      entry.attributes = raw.FileAttributes;
      // For a reparse point the listing puts its tag where the extended attributes' size goes.
      entry.reparseTag = (raw.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? raw.EaSize : 0;
      entry.fileId = static_cast<std::uint64_t>(raw.FileId.QuadPart);
      entry.size = raw.EndOfFile.QuadPart;
      onEntry(entry);
      if (raw.NextEntryOffset == 0) break;
      bytes += raw.NextEntryOffset;
    }
  }
  error = ::GetLastError();
  if (error == ERROR_NO_MORE_FILES) return Listed::kDone;
  if (first && (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)) {
    return Listed::kUnsupported;
  }
  return Listed::kFailed;
}

// The same with FindFirstFileExW, for file systems that cannot list with file ids: no ids.
Listed ListWithFind(const std::string& folder, const std::function<void(const FolderEntry&)>& onEntry, DWORD& error) {
  std::wstring pattern = ExtendedPath(folder);
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the 8.3 short names, which are not used here and cost a lookup
  // each; the large fetch reads a folder of thousands of recordings in fewer calls.
  const Search search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (!search) {
    error = ::GetLastError();
    return Listed::kFailed;
  }
  do {
    onEntry({found.cFileName, found.dwFileAttributes, found.dwReserved0, 0,
             static_cast<std::int64_t>((std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow)});
  } while (::FindNextFileW(search.get(), &found));
  error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? Listed::kDone : Listed::kFailed;
}

}  // namespace

void ListFilesRecursively(const std::string& root, const ListingCallbacks& callbacks) {
  std::set<FileIdentity> visited;
  std::vector<std::string> pending{root};
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    subfolders.clear();
    std::uint64_t volume = 0;
    const auto onEntry = [&](const FolderEntry& entry) {
      if (entry.name == L"." || entry.name == L"..") return;
      const std::string name = Narrow(entry.name);
      std::string path = JoinPath(folder, name);
      if (IsLink(entry)) {
        // A link is not walked: it is a second name of a recording or folder found elsewhere,
        // or of one outside what was named. A dangling one is passed over.
        const std::optional<Metadata> target = MetadataOf(path);
        if (!target) return;
        const bool folderLink = target->kind == PathKind::kDirectory;
        if ((folderLink || (target->kind == PathKind::kFile && callbacks.accept(name))) && callbacks.onLink) {
          callbacks.onLink(path, folderLink);
        }
        return;
      }
      if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!callbacks.acceptFolder || callbacks.acceptFolder(path, name)) subfolders.push_back(std::move(path));
        return;
      }
      if (!callbacks.accept(name)) return;
      if (entry.fileId != 0) {
        callbacks.onFile(std::move(path), FileIdentity{volume, entry.fileId}, entry.size);
        return;
      }
      // A listing without file ids: the file is opened for its identity, as it is now (a
      // reparse point put there since is not followed).
      const Handle file = OpenForMetadata(path, FILE_FLAG_OPEN_REPARSE_POINT);
      std::optional<Metadata> metadata;
      if (file) metadata = ReadMetadata(file.get(), path);
      if (!metadata) {
        // A file deleted since the folder was read is passed over. One that cannot be opened
        // even for its attributes is told: passed over in silence, it would never be merged
        // and nobody would know.
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
          callbacks.onError(path, DescribeWindowsError(error));
        }
        return;
      }
      if (metadata->kind == PathKind::kFile) {
        callbacks.onFile(std::move(path), metadata->version.identity, metadata->version.size);
      }
    };

    DWORD error = ERROR_SUCCESS;
    const auto firstVisit = [&](const FileIdentity& identity) { return visited.insert(identity).second; };
    Listed listed = ListWithFileIds(folder, volume, firstVisit, onEntry, error);
    // The folder's visit was counted when its handle was opened.
    if (listed == Listed::kUnsupported) listed = ListWithFind(folder, onEntry, error);
    if (listed == Listed::kFailed) {
      // A folder that vanished since its listing is not worth a warning.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        callbacks.onError(folder, DescribeWindowsError(error));
      }
    }
    // Depth first, each folder's subfolders in listing order.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
  }
}

}  // namespace sequelle
