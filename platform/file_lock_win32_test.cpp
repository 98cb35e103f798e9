#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

// The child of the cross-process tests reads the lock's path from here.
constexpr wchar_t kChildLockVariable[] = L"SEQUELLE_TEST_LOCK_HOLDER";
constexpr char kHeldLine[] = "the child holds the lock";

// Started again by the cross-process tests below with the lock's path in kChildLockVariable,
// this program takes the lock, says so, holds it until its input ends, and exits before any
// test runs; otherwise it does nothing here.
[[maybe_unused]] const bool kRunAsLockHolder = [] {
  wchar_t path[32768];
  const DWORD length = ::GetEnvironmentVariableW(kChildLockVariable, path, 32768);
  if (length == 0) return false;
  UINT code = 1;
  {
    Result<FileLock> lock = FileLock::Open(Narrow(std::wstring_view(path, length)));
    const Result<bool> taken = lock ? lock.value().TryAcquire() : Result<bool>(lock.error());
    if (taken && taken.value()) {
      std::printf("%s\n", kHeldLine);
      std::fflush(stdout);
      char buffer[64];
      DWORD got = 0;
      while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      }
      code = 0;
    } else {
      std::printf("%s\n", taken ? "the lock is taken" : taken.error().text.c_str());
    }
  }
  ::ExitProcess(code);
}();

// A fresh folder in the temporary folder; removed at the end unless the test failed.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    do {
      path_ = JoinPath(TempDirectory(), "sequelle-lock-test-" + std::to_string(random()));
    } while (!::CreateDirectoryW(ExtendedPath(path_).c_str(), nullptr) && ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  ~ScratchFolder() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept " << path_ << "\n";
      return;
    }
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW((ExtendedPath(path_) + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        ::DeleteFileW((ExtendedPath(path_) + L"\\" + entry.cFileName).c_str());
      } while (::FindNextFileW(search, &entry));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(ExtendedPath(path_).c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string operator/(std::string_view name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(ExtendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(FileLocks, OneHolderAtATimeAndTheFileGoesWithTheHolder) {
  ScratchFolder folder;
  const std::string path = folder / ".18.mkv.lock";
  {
    Result<FileLock> lock = FileLock::Open(path);
    ASSERT_TRUE(lock.ok()) << lock.error().text;
    ASSERT_TRUE(lock.value().TryAcquire().value());
    Result<FileLock> second = FileLock::Open(path);
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_FALSE(second.value().TryAcquire().value());
    EXPECT_FALSE(second.value().TryAcquire().value()) << "and again, at once";
    EXPECT_TRUE(lock.value().TryAcquire().value()) << "the holder asking again still holds it";
    // The same name in another letter case is the same lock.
    Result<FileLock> shouted = FileLock::Open(folder / ".18.MKV.LOCK");
    ASSERT_TRUE(shouted.ok());
    EXPECT_FALSE(shouted.value().TryAcquire().value());
    EXPECT_TRUE(Exists(path)) << "the file is there while the lock is held";
  }
  EXPECT_FALSE(Exists(path)) << "the holder removes the lock file";
  {
    Result<FileLock> next = FileLock::Open(path);
    ASSERT_TRUE(next.ok());
    EXPECT_TRUE(next.value().TryAcquire().value()) << "a lock let go is free";
    FileLock moved = std::move(next).value();  // the lock moves with its owner
    Result<FileLock> other = FileLock::Open(path);
    EXPECT_FALSE(other.value().TryAcquire().value());
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(FileLock::Open(folder / "no\\such\\folder\\.lock").ok());
}

TEST(FileLocks, AWaiterWhoseFileLostItsNameDoesNotTakeTheLockFromTheNewHolder) {
  // Wine removes a file only when its last handle closes, so the waiter of
  // AWaiterWhoseFileWasRemovedTakesTheLockOnANewOne (file_lock_test.cpp) never sees its file lose
  // its name there; Windows 10 takes the name away at once. Here the name is moved
  // away by hand, and a newcomer takes the lock on a new file of that name.
  ScratchFolder folder;
  const std::string path = folder / ".lock";
  Result<FileLock> first = FileLock::Open(path);
  Result<FileLock> waiter = FileLock::Open(path);
  ASSERT_TRUE(first.value().TryAcquire().value());
  ASSERT_TRUE(::MoveFileExW(ExtendedPath(path).c_str(), ExtendedPath(folder / ".lock.gone").c_str(), 0));
  Result<FileLock> newcomer = FileLock::Open(path);
  ASSERT_TRUE(newcomer.value().TryAcquire().value());
  first = FileLock::Open(folder / ".other");  // lets go of the file without a name
  EXPECT_FALSE(waiter.value().TryAcquire().value()) << "the name is the newcomer's";
  EXPECT_FALSE(waiter.value().TryAcquire().value());
  newcomer = FileLock::Open(folder / ".other");
  EXPECT_TRUE(waiter.value().TryAcquire().value());
  EXPECT_TRUE(Exists(path));
}

// Runs this test program again as a child that takes the lock at `path`, says so on its
// standard output and holds it until its standard input ends.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!::CreatePipe(&childInput, &input_, &inherit, 0) || !::CreatePipe(&output_, &childOutput, &inherit, 0)) return;
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    wchar_t program[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, program, 32768);
    std::wstring commandLine = L"\"" + std::wstring(program, length) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    ::SetEnvironmentVariableW(kChildLockVariable, Widen(path).c_str());
    PROCESS_INFORMATION process{};
    started_ =
        ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kChildLockVariable, nullptr);
    ::CloseHandle(childInput);
    ::CloseHandle(childOutput);
    if (!started_) return;
    ::CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~LockHolder() {
    if (process_ != nullptr) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
      ::CloseHandle(process_);
    }
    if (input_ != nullptr) ::CloseHandle(input_);
    if (output_ != nullptr) ::CloseHandle(output_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Waits until the child says it holds the lock; false when it ended first.
  bool WaitUntilHeld() {
    if (!started_) return false;
    std::string said;
    char buffer[512];
    DWORD got = 0;
    while (said.find(kHeldLine) == std::string::npos && ::ReadFile(output_, buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
      said.append(buffer, got);
    }
    return said.find(kHeldLine) != std::string::npos;
  }
  // Ends the child's input: it lets go of the lock as a run does at its end, and exits.
  DWORD LetGo() {
    ::CloseHandle(std::exchange(input_, nullptr));
    return Wait();
  }
  // Kills the child while it holds the lock.
  DWORD Kill() {
    ::TerminateProcess(process_, 9);
    return Wait();
  }

 private:
  DWORD Wait() {
    ::WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(std::exchange(process_, nullptr));
    return code;
  }
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
  bool started_ = false;
};

TEST(FileLocks, AnotherProcessHoldsTheLockUntilItLetsGoOrDies) {
  ScratchFolder folder;
  const std::string path = folder / ".18.mkv.lock";
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.WaitUntilHeld());
    Result<FileLock> mine = FileLock::Open(path);
    ASSERT_TRUE(mine.ok()) << mine.error().text;
    EXPECT_FALSE(mine.value().TryAcquire().value());
    EXPECT_EQ(0u, holder.LetGo());
    EXPECT_TRUE(mine.value().TryAcquire().value()) << "the child let go and removed the file";
  }
  EXPECT_FALSE(Exists(path));
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.WaitUntilHeld());
    Result<FileLock> mine = FileLock::Open(path);
    EXPECT_FALSE(mine.value().TryAcquire().value());
    EXPECT_EQ(9u, holder.Kill());
    // A killed run leaves its file behind, but no lock: the next run takes it over. Windows
    // closes a process's handles, and so ends its locks, before the process counts as ended.
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(mine.value().TryAcquire().value());
  }
  EXPECT_FALSE(Exists(path)) << "and removes it in its turn";
}

}  // namespace
}  // namespace sequelle
