#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

// The header keeps the handle in an int: Windows gives 64-bit programs handles whose upper 32
// bits carry nothing, and documents HandleToLong and LongToHandle as lossless for them.
constexpr int kClosed = -1;

HANDLE AsHandle(int handle) { return LongToHandle(handle); }

// FileDispositionInfoEx (Windows 10 1607), which MinGW's headers name only for a newer target.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  // The name belongs to a file whose removal waits for its last handle to close (see Release).
  bool beingRemoved = false;
};

Opened OpenLockFile(const std::string& path) {
  // Windows refuses to open a file that is being removed with ERROR_ACCESS_DENIED, as it refuses
  // a file the user may not open; only the NT status behind the error tells them apart.
  constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
  using GetStatus = LONG(WINAPI*)();
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto lastStatus = reinterpret_cast<GetStatus>(
      reinterpret_cast<void*>(ntdll != nullptr ? ::GetProcAddress(ntdll, "RtlGetLastNtStatus") : nullptr));
  const std::wstring wide = ExtendedPath(path);
  Opened opened;
  // Every opener shares delete: the holder may then remove the file that the others have open.
  opened.handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    opened.error = ::GetLastError();
    opened.beingRemoved =
        opened.error == ERROR_ACCESS_DENIED && lastStatus != nullptr && lastStatus() == kStatusDeletePending;
  }
  return opened;
}

// Whether the open file `handle` still has `path` as its name: not removed, not replaced.
Result<bool> StillNamed(HANDLE handle, const std::string& path) {
  FILE_STANDARD_INFO standard{};
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !::GetFileInformationByHandle(handle, &opened)) {
    return MakeError(DescribeWindowsError(::GetLastError()));
  }
  if (standard.DeletePending) return false;
  const PathInfo named = InspectPath(path);
  return named.kind == PathKind::kFile &&
         named.identity == FileIdentity{opened.dwVolumeSerialNumber,
                                        (std::uint64_t{opened.nFileIndexHigh} << 32) | opened.nFileIndexLow};
}

void Unlock(HANDLE handle) {
  OVERLAPPED at{};
  (void)::UnlockFileEx(handle, 0, 1, 0, &at);
}

}  // namespace

Result<FileLock> FileLock::Open(const std::string& path) {
  const Opened opened = OpenLockFile(path);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    // The last holder's file is still on its way out: the name is opened anew when the lock is
    // tried.
    if (opened.beingRemoved) return FileLock(path, kClosed);
    return MakeError(path + ": " + DescribeWindowsError(opened.error));
  }
  return FileLock(path, HandleToLong(opened.handle));
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, kClosed)),
      held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kClosed);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (handle_ != kClosed) {
    const HANDLE handle = AsHandle(handle_);
    if (held_) {
      // Removed while still held, so that the next holder opens a new file. Windows 10 on NTFS
      // takes the name away at once, as unlink() does; older systems, FAT and network shares
      // remove the file when its last handle closes, and until then refuse to open it
      // (TryAcquire waits that out).
      FILE_DISPOSITION_INFO_EX removeNow{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
      FILE_DISPOSITION_INFO removeAtLastClose{TRUE};
      if (!::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &removeNow, sizeof removeNow)) {
        (void)::SetFileInformationByHandle(handle, FileDispositionInfo, &removeAtLastClose, sizeof removeAtLastClose);
      }
      // Closing releases the lock as well, but Windows does not promise when.
      Unlock(handle);
    }
    ::CloseHandle(handle);
  }
  handle_ = kClosed;
  held_ = false;
}

Result<bool> FileLock::TryAcquire() {
  // A second LockFileEx on the same range would refuse its own holder; flock() does not.
  if (held_) return true;
  for (;;) {
    if (handle_ == kClosed) {
      const Opened opened = OpenLockFile(path_);
      if (opened.handle == INVALID_HANDLE_VALUE) {
        // Another waiter still has the last holder's removed file open; it lets go at its next
        // try, and the name is free again.
        if (opened.beingRemoved) return false;
        return MakeError(path_ + ": " + DescribeWindowsError(opened.error));
      }
      handle_ = HandleToLong(opened.handle);
    }
    const HANDLE handle = AsHandle(handle_);
    // The first byte stands for the file; nothing is ever written to it. Never a waiting lock:
    // the run must stay free to notice an interrupt.
    OVERLAPPED at{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_LOCK_VIOLATION) return false;
      return MakeError(DescribeWindowsError(error));
    }
    // The holder before may have removed the file after this one opened it: a lock on a file
    // without its name keeps nobody out. Then the name is opened anew.
    const Result<bool> named = StillNamed(handle, path_);
    if (named && named.value()) {
      held_ = true;
      return true;
    }
    Unlock(handle);
    ::CloseHandle(handle);
    handle_ = kClosed;
    if (!named) return named.error();
  }
}

}  // namespace sequelle
