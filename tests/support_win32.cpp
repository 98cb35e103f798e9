// The Windows side of tests/support.h. Under Wine the Linux host runs the shell scripts
// (tests/host_win32.h); on Windows itself the tests that need them skip.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>

#include "platform/text_win32.h"
#include "tests/win32/test_trust.h"
#include "tests/host_win32.h"
#include "tests/support.h"
#include "tests/support_platform.h"

namespace sequelle::testing {
namespace {

std::wstring TestProgramFolder() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L"\\/"));
}

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wideName = Widen(name);
  ::SetEnvironmentVariableW(wideName.c_str(), value ? Widen(*value).c_str() : nullptr);
  // The C runtime keeps a copy of its own, which getenv reads; an empty value removes it there.
  ::_wputenv_s(wideName.c_str(), value ? Widen(*value).c_str() : L"");
}

std::optional<std::string> Variable(const std::string& name) {
  const std::wstring wideName = Widen(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
  return Narrow(value);
}

// ffmpeg.exe and ffprobe.exe of the Windows build (scripts/windows-deps.sh) come first on PATH;
// CMake names their folder as the host sees it.
[[maybe_unused]] const bool kWindowsFfmpegOnPath = [] {
  const std::optional<std::string> folder = WindowsFormOf(SEQUELLE_TEST_PROGRAMS);
  if (!folder) return false;
  const std::optional<std::string> path = Variable("PATH");
  SetVariable("PATH", *folder + ";" + path.value_or(""));
  return true;
}();

// How many ScopedZone objects are alive: the tool is then started from the host.
int zonesSet = 0;

void RemoveTree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // A link to a folder is removed as the link, never followed.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (::FindNextFileW(find, &entry));
      ::FindClose(find);
    }
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::DeleteFileW(path.c_str());
  }
}

}  // namespace

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(ExtendedPath(path)); }

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = std::wstring(temp, length) + L"sequelle-test-" + std::to_wstring(random() % 1000000000);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
      path_ = Narrow(folder);
      return;
    }
  }
  throw std::runtime_error("no new folder in the temporary folder");
}

TempFolder::~TempFolder() {
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept test folder: " << path_ << "\n";
    return;
  }
  RemoveAll(path_);
}

void RemoveAll(const std::string& path) { RemoveTree(ExtendedPath(path)); }

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name), old_(Variable(name)) {
  SetVariable(name, value);
}

ScopedEnv::~ScopedEnv() { SetVariable(name_, old_); }

std::string SystemOnlyPath() {
  wchar_t folder[MAX_PATH];
  std::string path;
  if (const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH); length > 0 && length < MAX_PATH) {
    path = Narrow(std::wstring_view(folder, length));
  }
  if (const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH); length > 0 && length < MAX_PATH) {
    path += ";" + Narrow(std::wstring_view(folder, length));
  }
  return path;
}

ScopedTempDirectory::ScopedTempDirectory(const std::string& folder) {
  set_.push_back(std::make_unique<ScopedEnv>("TMP", folder));
  set_.push_back(std::make_unique<ScopedEnv>("TEMP", folder));
}
ScopedTempDirectory::~ScopedTempDirectory() = default;

ScopedZone::ScopedZone(const std::string& zone) : zone_("TZ", zone) { ++zonesSet; }
ScopedZone::~ScopedZone() { --zonesSet; }
bool CanSetTheToolsZone() { return HaveHost(); }
bool CanSetThisProcesssZone() { return false; }

std::string ToolPath() { return Narrow(TestProgramFolder() + L"\\sequelle.exe"); }
std::string TestWriterPath() { return Narrow(TestProgramFolder() + L"\\sequelle_test_writer.exe"); }

RunResult RunToolWithoutMediaLibraries(const std::vector<std::string>& args, const TempFolder& scratch) {
  // Windows looks for a DLL in the program's folder, the system's folders, the current folder
  // and PATH.
  const std::string alone = scratch / "alone";
  std::filesystem::create_directories(FsPath(alone));
  std::filesystem::copy_file(FsPath(ToolPath()), FsPath(PathIn(alone, "sequelle.exe")));
  const std::string bin = scratch / "alone-bin";
  WriteProgram(PathIn(bin, "ffmpeg"), "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n");
  const ScopedEnv path("PATH", SystemOnlyPath() + ";" + bin);
  std::vector<std::string> argv{PathIn(alone, "sequelle.exe")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, alone);
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> argv{ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (zonesSet == 0 || !HaveHost()) return RunProgram(argv, folder);
  // A Windows process hands its children its own zone, whatever TZ says; Wine takes TZ from
  // the Linux environment of a process started from Linux. The Windows environment (TZ, and
  // PATH as WINEPATH) goes to the host with the request.
  argv[0] = HostPath(argv[0]);
  argv.insert(argv.begin(), "wine");
  return RunHost(argv, folder);
}

RunResult RunToolAsUser(const std::vector<std::string>& args) { return RunTool(args); }

// What a console showed is gone with the tool, whose console it was: the console seam's own test
// (platform/console_win32_test.cpp) shows that the tool takes a console for a terminal.
std::optional<RunResult> RunToolOnTerminal(const std::vector<std::string>&, const std::string&) { return std::nullopt; }

std::string HostPath(const std::string& path) { return HostFormOf(path).value_or(path); }

RunResult RunHost(const std::vector<std::string>& argv, const std::string& folder,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
  RunResult result;
  std::string errors;
  const Result<int> code = RunOnHost(
      {argv, folder, environment, std::nullopt}, [&](std::string_view bytes) { result.output += bytes; },
      [&](std::string_view bytes) { errors += bytes; });
  if (!code) {
    result.output = code.error().text;
    return result;
  }
  result.output += errors;
  result.exitCode = code.value();
  return result;
}

std::string ProgramBytes(const std::string& script) {
  static const std::string image = ReadFile(Narrow(TestProgramFolder() + L"\\sequelle_stand_in.exe"));
  if (image.empty()) throw std::runtime_error("sequelle_stand_in.exe is not beside the test program");
  std::string bytes = image + script;
  for (std::uint64_t length = script.size(), i = 0; i < 8; ++i, length >>= 8) bytes += static_cast<char>(length & 0xFF);
  return bytes + std::string(kScriptMark);
}

void WriteProgram(const std::string& path, const std::string& script) {
  WriteFile(ExecutableName(path), ProgramBytes(script));
}

bool PutAProgramWithoutItsLibraries(const std::string& path) {
  const std::optional<std::string> folder = WindowsFormOf(SEQUELLE_TEST_PROGRAMS);
  std::error_code error;
  return folder && std::filesystem::copy_file(FsPath(*folder + "\\ffmpeg.exe"), FsPath(ExecutableName(path)), error);
}

struct BackgroundHostProgram::Running {
  HostRun run;  // the host kills the program when it goes
};

Result<BackgroundHostProgram> BackgroundHostProgram::Start(const std::vector<std::string>& argv) {
  Result<HostRun> prepared = HostRun::Prepare();
  if (!prepared) return prepared.error();
  auto running = std::make_unique<Running>(Running{std::move(prepared).value()});
  if (const Result<void> started = running->run.Start({argv, "", {}, std::nullopt}); !started) return started.error();
  return BackgroundHostProgram(std::move(running));
}
BackgroundHostProgram::BackgroundHostProgram(std::unique_ptr<Running> running) : running_(std::move(running)) {}
BackgroundHostProgram::BackgroundHostProgram(BackgroundHostProgram&&) noexcept = default;
BackgroundHostProgram::~BackgroundHostProgram() = default;

struct ScopedTrustedCa::Store {
  explicit Store(const std::string& pem) : ca(pem) {}
  UserTrustedCa ca;
};
ScopedTrustedCa::ScopedTrustedCa(const std::string& caFile) : store_(std::make_unique<Store>(ReadFile(caFile))) {}
ScopedTrustedCa::~ScopedTrustedCa() = default;
std::string ScopedTrustedCa::error() const { return store_->ca.error(); }

bool DownloadsTakeACaFile() { return false; }

// WinHTTP's, as platform/https_get_win32.cpp passes them on. Wine's winhttp.dll has no message
// texts (the code's name stands in for one), and Wine fails two of these otherwise than Windows
// (see platform/https_get_win32_test.cpp).
std::string HttpsFailureText(HttpsFailure failure, const std::string& url) {
  const bool wine = HaveHost();
  switch (failure) {
    case HttpsFailure::kBodyCutShort:
      // Under Wine, WinHTTP ends the body where the server closed the connection, without an
      // error; the download finds it short of its Content-Length.
      return "数据不完整";
    case HttpsFailure::kUntrustedCertificate:
      // Windows follows its own text with the code (12175) and the reason it gets through the
      // status callback, "证书的颁发机构不受信任"; Wine says no more than that the channel failed.
      return wine ? "WinHttpSendRequest: ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157)" : "WinHttpSendRequest: ";
    case HttpsFailure::kPlainHttpAddress:
      return "下载地址必须使用 https：" + url;
    case HttpsFailure::kRedirectToPlainHttp:
      // Wine fails the redirect inside WinHTTP, before its answer (and the address) can be read.
      return wine ? "WinHttpReceiveResponse: ERROR_WINHTTP_REDIRECT_FAILED (12156)"
                  : "拒绝重定向到非 https 地址：" + url;
  }
  return "";
}

ScopedStandardInput::ScopedStandardInput(const std::string& bytes)
    : saved_(reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_INPUT_HANDLE))) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // The bytes fit in the pipe's buffer, so the write does not wait for a reader.
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, static_cast<DWORD>(bytes.size() + 1))) {
    throw std::runtime_error("CreatePipe failed");
  }
  DWORD written = 0;
  ::WriteFile(writeEnd, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(writeEnd);
  ::SetStdHandle(STD_INPUT_HANDLE, readEnd);
}

ScopedStandardInput::~ScopedStandardInput() {
  ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
  ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
}

std::string SystemText(SystemError error) {
  switch (error) {
    case SystemError::kNameTaken:
      return DescribeWindowsError(ERROR_ALREADY_EXISTS);
    case SystemError::kNoSuchFile:
      return DescribeWindowsError(ERROR_FILE_NOT_FOUND);
    case SystemError::kIsAFolder:
      // CreateFileW refuses a folder as if the user had no right to it.
      return DescribeWindowsError(ERROR_ACCESS_DENIED);
    case SystemError::kNameTooLong:
      // Wine 8 reports a name longer than the host's 255 bytes as a file that is not there.
      return DescribeWindowsError(HaveHost() ? ERROR_FILE_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE);
    case SystemError::kHeldOpen:
      return DescribeWindowsError(ERROR_ACCESS_DENIED);
  }
  return "";
}

std::vector<std::string> ToolOnHost() { return {"wine", HostPath(ToolPath())}; }
std::vector<ToolInterrupt> ToolInterrupts() {
  if (!HaveHost()) return {};
  return {{"INT", 130, "2"}};
}

bool HasPosixSignals() { return false; }
bool HasFileModes() { return false; }
bool NamesMayHoldAnyBytes() { return false; }
bool NamesAreCaseSensitive() { return false; }
// Windows keeps a process's current folder open.
bool CanRemoveACurrentFolder() { return false; }
bool OpenFilesBlockReplacing() { return true; }

FileHeldOpen::FileHeldOpen(const std::string& path) {
  const HANDLE file = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}
FileHeldOpen::~FileHeldOpen() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
bool NameAllowed(const std::string& name) {
  // A name that ends in a blank or a dot is made through a \\?\ path, as the tool's own are.
  if (name.empty() || name == "." || name == ".." || Narrow(Widen(name)) != name) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> MakeSymbolicLink(const std::string& target, const std::string& link) {
  const DWORD attributes = ::GetFileAttributesW(ExtendedPath(target).c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!::CreateSymbolicLinkW(ExtendedPath(link).c_str(), ExtendedPath(target).c_str(), flags)) {
    return DescribeWindowsError(::GetLastError());
  }
  // Wine 8 reports success and makes nothing.
  if (!Exists(link)) return "CreateSymbolicLinkW made no link";
  return std::nullopt;
}

std::optional<std::string> MakeFifo(const std::string&) { return "a Windows file system has no FIFOs"; }

std::string NullDevice() { return "NUL"; }

// Under Wine the host mounts a tmpfs where the folder is: the Windows programs write into it
// as into any folder of their drive.
std::optional<std::string> MountSmallDisk(const std::string& folder, const std::string& size) {
  if (!HaveHost()) return "no host to mount a file system on";
  const RunResult mounted = RunHost({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", HostPath(folder)});
  if (mounted.exitCode != 0) return mounted.output;
  return std::nullopt;
}

void UnmountDisk(const std::string& folder) { RunHost({"umount", HostPath(folder)}); }

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(ExtendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  // FindFirstFileExW on the \\?\ form: the C runtime's folder listing under std::filesystem
  // reads the path the usual way, which drops a blank or a dot at the end of a name.
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW((ExtendedPath(folder) + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace sequelle::testing
