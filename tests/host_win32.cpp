#include "tests/host_win32.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/text_win32.h"

namespace sequelle::testing {
namespace {

// Wine's own exports that map paths between Windows and the host; absent on Windows.
using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);
using DosFileNameFunction = wchar_t*(CDECL*)(const char*);

template <class Function>
Function WineExport(const char* name) {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  // Through void*: GCC warns of a direct cast between function types.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}

Error LastError(const std::string& what) { return MakeError(what + ": " + DescribeWindowsError(::GetLastError())); }

Result<void> WriteWhole(const std::wstring& path, std::string_view bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError(Narrow(path));
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!ok || written != bytes.size()) return LastError(Narrow(path));
  return {};
}

// Follows a file the host writes: each call hands on what was added since the last one.
class FileFollower {
 public:
  explicit FileFollower(std::wstring path) : path_(std::move(path)) {}
  FileFollower(const FileFollower&) = delete;
  FileFollower& operator=(const FileFollower&) = delete;
  ~FileFollower() { Close(); }

  void HandOn(const std::function<void(std::string_view)>& onBytes) {
    if (file_ == INVALID_HANDLE_VALUE) {
      file_ = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
      if (file_ == INVALID_HANDLE_VALUE) return;  // not made yet
    }
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file_, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      if (onBytes) onBytes(std::string_view(buffer, read));
    }
  }
  void Close() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

void RemoveRequestFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") ::DeleteFileW((folder + L"\\" + name).c_str());
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(folder.c_str());
}

std::wstring Quoted(const std::string& text) { return L"\"" + Widen(text) + L"\""; }

}  // namespace

bool HaveHost() { return WineExport<UnixFileNameFunction>("wine_get_unix_file_name") != nullptr; }

std::optional<std::string> HostFormOf(const std::string& windowsPath) {
  const auto convert = WineExport<UnixFileNameFunction>("wine_get_unix_file_name");
  if (convert == nullptr) return std::nullopt;
  // In its \\?\ form: Wine's reading of a plain path drops the blanks and dots a name ends in.
  char* name = convert(ExtendedPath(windowsPath).c_str());
  if (name == nullptr) return std::nullopt;
  std::string hostPath(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return hostPath;
}

std::optional<std::string> WindowsFormOf(const std::string& hostPath) {
  const auto convert = WineExport<DosFileNameFunction>("wine_get_dos_file_name");
  if (convert == nullptr) return std::nullopt;
  wchar_t* name = convert(hostPath.c_str());
  if (name == nullptr) return std::nullopt;
  std::string windowsPath = Narrow(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return windowsPath;
}

Result<HostRun> HostRun::Prepare() {
  if (!HaveHost()) return MakeError("no host to run a Linux program on (Windows itself, not Wine)");
  static std::atomic<unsigned> count = 0;
  // In the host's /tmp rather than the temporary folder that TMP names: a test that gives the
  // programs it starts a temporary folder of their own finds there only what they left.
  const std::optional<std::string> hostTmp = WindowsFormOf("/tmp");
  if (!hostTmp) return MakeError("/tmp has no Windows form");
  const std::wstring base = Widen(*hostTmp) + L"\\sequelle-host";
  ::CreateDirectoryW(base.c_str(), nullptr);
  const std::wstring folder = base + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++count);
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) return LastError(Narrow(folder));
  const std::optional<std::string> hostFolder = HostFormOf(Narrow(folder));
  if (!hostFolder) {
    RemoveRequestFolder(folder);
    return MakeError("no host form of " + Narrow(folder));
  }
  return HostRun(Narrow(folder), *hostFolder);
}

HostRun::HostRun(HostRun&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      hostFolder_(std::exchange(other.hostFolder_, {})),
      alive_(std::exchange(other.alive_, nullptr)),
      program_(std::exchange(other.program_, {})) {}

HostRun::~HostRun() {
  // Closing the last handle deletes the file: the host kills a program that still runs.
  if (alive_ != nullptr) ::CloseHandle(alive_);
  if (!folder_.empty()) RemoveRequestFolder(Widen(folder_));
}

Result<void> HostRun::Start(const HostRequest& request) {
  const std::wstring folder = Widen(folder_);
  program_ = request.argv.at(0);
  alive_ = ::CreateFileW((folder + L"\\alive").c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (alive_ == INVALID_HANDLE_VALUE) {
    alive_ = nullptr;
    return LastError("alive");
  }

  std::string argv;
  for (const std::string& arg : request.argv) argv += arg + '\0';
  std::string environment;
  for (const auto& [name, value] : request.environment) environment += name + "=" + value + '\0';
  if (Result<void> written = WriteWhole(folder + L"\\argv", argv); !written) return written.error();
  if (Result<void> written = WriteWhole(folder + L"\\env", environment); !written) return written.error();
  if (!request.folder.empty()) {
    const std::optional<std::string> hostWorkFolder = HostFormOf(request.folder);
    if (!hostWorkFolder) return MakeError("no host form of " + request.folder);
    if (Result<void> written = WriteWhole(folder + L"\\folder", *hostWorkFolder); !written) return written.error();
  }
  if (request.input) {
    if (Result<void> written = WriteWhole(folder + L"\\stdin", *request.input); !written) return written.error();
  }

  // No standard handles: Wine gives the program /dev/null and a session of its own.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = INVALID_HANDLE_VALUE;
  startup.hStdError = INVALID_HANDLE_VALUE;
  const std::optional<std::string> shell = WindowsFormOf("/bin/bash");
  if (!shell) return MakeError("/bin/bash has no Windows form");
  std::wstring commandLine =
      Quoted("/bin/bash") + L" " + Quoted(SEQUELLE_SOURCE_DIR "/tests/host_run.sh") + L" " + Quoted(hostFolder_);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(Widen(*shell).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return LastError("/bin/bash");
  }
  // Wine hands back no handles for a Linux program (or ones that are signalled at once).
  if (started.hThread != nullptr) ::CloseHandle(started.hThread);
  if (started.hProcess != nullptr) ::CloseHandle(started.hProcess);
  return {};
}

Result<int> HostRun::Wait(const BytesHandler& onOut, const BytesHandler& onErr) {
  const std::wstring folder = Widen(folder_);
  FileFollower out(folder + L"\\out");
  FileFollower err(folder + L"\\err");
  const std::wstring status = folder + L"\\status";
  const ULONGLONG since = ::GetTickCount64();
  // The handshake: the host puts the status file in place once the program has ended and its
  // output is complete; until then the output is handed on as it grows.
  for (unsigned poll = 1;; ++poll) {
    const bool ended = ::GetFileAttributesW(status.c_str()) != INVALID_FILE_ATTRIBUTES;
    out.HandOn(onOut);
    err.HandOn(onErr);
    if (ended) break;
    // A script that has ended without an answer (killed by what it ran) would be waited for
    // forever; Wine shows the host's processes as Z:\proc.
    if (poll % 128 == 0) {
      std::string pid;
      FileFollower(folder + L"\\runner").HandOn([&](std::string_view bytes) { pid += bytes; });
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
      const std::optional<std::string> process = pid.empty() ? std::nullopt : WindowsFormOf("/proc/" + pid);
      const bool gone = process && ::GetFileAttributesW(Widen(*process).c_str()) == INVALID_FILE_ATTRIBUTES &&
                        ::GetFileAttributesW(status.c_str()) == INVALID_FILE_ATTRIBUTES;
      if (gone) return MakeError("tests/host_run.sh ended without an answer for " + program_);
      if (pid.empty() && ::GetTickCount64() - since > 60'000) {
        return MakeError("tests/host_run.sh did not start for " + program_);
      }
    }
    ::Sleep(2);
  }
  std::string code;
  FileFollower(status).HandOn([&](std::string_view bytes) { code += bytes; });
  try {
    return std::stoi(code);
  } catch (...) {
    return MakeError("the host's answer is no exit code: " + code);
  }
}

Result<int> RunOnHost(const HostRequest& request, const BytesHandler& onOut, const BytesHandler& onErr) {
  Result<HostRun> run = HostRun::Prepare();
  if (!run) return run.error();
  if (Result<void> started = run.value().Start(request); !started) return started.error();
  return run.value().Wait(onOut, onErr);
}

}  // namespace sequelle::testing
