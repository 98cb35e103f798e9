#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "platform/files_win32.h"
#include "platform/text_win32.h"

namespace sequelle {

Result<RetiringFile> RetiringFile::Open(const std::string& path) {
  // DELETE is the access a rename and a deletion through the handle need. The handle is of the
  // name itself (a link is not followed): what is renamed or deleted is that name, as
  // MoveFileExW and DeleteFileW would.
  Handle file(::CreateFileW(ExtendedPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return LastWindowsError("");
  const std::optional<Metadata> metadata = ReadMetadata(file.get(), path);
  // A link's version is that of the file it names: read through the name, and the link
  // changed by its name, in the two steps this saves elsewhere.
  if (!metadata || metadata->reparsePoint) return RetiringFile(path, kClosed);
  return RetiringFile(path, reinterpret_cast<std::intptr_t>(file.Release()));
}

std::optional<FileVersion> RetiringFile::Version() const {
  if (handle_ == kClosed) return VersionOf(path_);
  const std::optional<Metadata> metadata = ReadMetadata(reinterpret_cast<HANDLE>(handle_), path_);
  if (!metadata || metadata->kind != PathKind::kFile) return std::nullopt;
  return metadata->version;
}

Result<void> RetiringFile::MoveNoReplace(const std::string& to) {
  if (handle_ == kClosed) return sequelle::MoveNoReplace(path_, to);
  // FILE_RENAME_INFO ends in the new name; ReplaceIfExists false makes a taken name (also one
  // that differs in letter case only) fail the rename, as MoveFileExW without
  // MOVEFILE_REPLACE_EXISTING does.
  const std::wstring target = ExtendedPath(to);
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    return LastWindowsError("");
  }
  return {};
}

Result<void> RetiringFile::Delete() {
  if (handle_ == kClosed) return DeleteFile(path_);
  // Its one member is named DeleteFile, which <windows.h> had made DeleteFileW by then.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    return LastWindowsError("");
  }
  return {};
}

void RetiringFile::Close() {
  if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed)));
}

void TemporaryFile::Remove() {
  if (!path_.empty()) ::DeleteFileW(ExtendedPath(path_).c_str());
  path_.clear();
}

Result<TemporaryFile> CreateUniqueFile(const std::string& folder, std::string_view namePrefix) {
  std::optional<Handle> created;
  return CreateUniqueFileOpen(folder, namePrefix, created);
}

Result<TemporaryFile> WriteTempFile(std::string_view namePrefix, std::string_view contents) {
  std::optional<Handle> created;
  Result<TemporaryFile> made = CreateUniqueFileOpen(TempDirectory(), namePrefix, created);
  if (!made) return made;
  const std::string& path = made.value().path();
  if (Result<void> written = WriteAll(created->get(), contents); !written)
    return MakeError(path + ": " + written.error().text);
  if (!::CloseHandle(created->Release())) return LastWindowsError(path);
  return made;
}

Result<FileReader> FileReader::Open(const std::string& path) {
  Handle file(::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size)) return LastWindowsError("");
  return FileReader(reinterpret_cast<std::intptr_t>(file.Release()), size.QuadPart, path);
}

std::optional<FileVersion> FileReader::Version() const {
  const std::optional<Metadata> metadata = ReadMetadata(reinterpret_cast<HANDLE>(handle_), path_);
  if (!metadata || metadata->kind != PathKind::kFile) return std::nullopt;
  return metadata->version;
}

void FileReader::Close() {
  if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

Result<size_t> FileReader::ReadAt(std::int64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // The offset travels in the OVERLAPPED, 64 bits in two halves; the handle is synchronous,
    // so ReadFile still waits for the data.
    const auto position = static_cast<std::uint64_t>(offset) + done;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + done, chunk, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;  // an offset at or past the end
      return WindowsError("", error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<FileWriter> FileWriter::Create(const std::string& path) {
  // Others may read what is being written (a download being checked); they may not write.
  HANDLE file = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastWindowsError("");
  return FileWriter(reinterpret_cast<std::intptr_t>(file));
}

Result<void> FileWriter::Write(std::string_view bytes) { return WriteAll(reinterpret_cast<HANDLE>(handle_), bytes); }

Result<void> FileWriter::Close() {
  if (handle_ == kClosed) return {};
  if (!::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed)))) return LastWindowsError("");
  return {};
}

}  // namespace sequelle
