#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>

#include "platform/command_line_win32.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text_win32.h"

namespace sequelle {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// PipeReader keeps its handle in an int: Windows gives kernel handles values that fit in 32
// bits (so that 32-bit and 64-bit processes can share them), and documents the truncation and
// sign extension of HandleToLong and LongToHandle as safe.
HANDLE ToHandle(int handle) { return LongToHandle(handle); }
int FromHandle(HANDLE handle) { return HandleToLong(handle); }

Error SystemError(const std::string& what) { return MakeError(what + ": " + DescribeWindowsError(::GetLastError())); }

// A copy of `handle` that a child can inherit; the original stays as it is (the console's own
// handles are not inheritable, and other children must not inherit ours).
UniqueHandle InheritableCopy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return UniqueHandle(copy);
}

UniqueHandle OpenNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The parent's environment with the default variables it lacks, as CreateProcessW takes it:
// "name=value" strings, each ended by a NUL, the block by another, sorted by name without regard
// to case. Empty when no variable is added, and the child inherits the environment unchanged.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& defaults) {
  std::vector<std::wstring> added;
  for (const auto& [name, value] : defaults) {
    const std::wstring wideName = Widen(name);
    if (::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0) == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      added.push_back(wideName + L"=" + Widen(value));
    }
  }
  if (added.empty()) return {};
  std::vector<std::wstring> entries;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) entries.emplace_back(entry);
    ::FreeEnvironmentStringsW(strings);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  // The name ends at the first '=' after its first character: the hidden per-drive folders
  // ("=C:=C:\\work") begin with one.
  auto nameOf = [](const std::wstring& entry) { return std::wstring_view(entry).substr(0, entry.find(L'=', 1)); };
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view nameA = nameOf(a);
    const std::wstring_view nameB = nameOf(b);
    return ::CompareStringOrdinal(nameA.data(), static_cast<int>(nameA.size()), nameB.data(),
                                  static_cast<int>(nameB.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The attributes a child is created with. Only the handles in the list are inherited, whatever
// else is inheritable at that moment: two children started at once from two threads never hold
// each other's pipe ends open, which would keep a reader from ever seeing the end of its stream.
// A job, when given, holds the child from its creation on: there is no moment at which the tool
// could be ended and leave behind a child outside it.
class StartAttributes {
 public:
  StartAttributes(std::vector<HANDLE> handles, HANDLE job) : handles_(std::move(handles)), job_(job) {}
  StartAttributes(const StartAttributes&) = delete;
  StartAttributes& operator=(const StartAttributes&) = delete;
  ~StartAttributes() {
    if (initialized_) ::DeleteProcThreadAttributeList(List());
  }

  // Nothing when there is nothing to set.
  Result<LPPROC_THREAD_ATTRIBUTE_LIST> Prepare() {
    const DWORD count = (handles_.empty() ? 0 : 1) + (job_ == nullptr ? 0 : 1);
    if (count == 0) return LPPROC_THREAD_ATTRIBUTE_LIST{nullptr};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(List(), count, 0, &size))
      return SystemError("InitializeProcThreadAttributeList");
    initialized_ = true;
    if (!handles_.empty() &&
        !::UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return SystemError("UpdateProcThreadAttribute");
    }
    if (job_ != nullptr &&
        !::UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr)) {
      return SystemError("UpdateProcThreadAttribute");
    }
    return List();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }
  std::vector<HANDLE> handles_;
  HANDLE job_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

// A job that ends the child when its last handle closes: when the tool itself is ended (Task
// Manager, a closed console, a logoff), ffmpeg does not go on writing a file nobody removes.
UniqueHandle JobThatEndsTheChildWithTheTool() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return nullptr;
  return job;
}

bool HasDirectoryPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

}  // namespace

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(ToHandle(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (handle_ != -1) ::CloseHandle(ToHandle(handle_));
}

Result<size_t> PipeReader::Read(char* buffer, size_t size) {
  if (handle_ == -1) return size_t{0};
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, 1 << 30));
  if (::ReadFile(ToHandle(handle_), buffer, wanted, &count, nullptr)) return static_cast<size_t>(count);
  // The writer's end closed: the end of the stream, not a failure.
  if (::GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
  return SystemError("ReadFile");
}

Result<PipeReader> PipeHolding(std::string_view bytes) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, static_cast<DWORD>(bytes.size()))) return SystemError("CreatePipe");
  PipeReader reader(FromHandle(readEnd));
  const UniqueHandle writer(writeEnd);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(writer.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return SystemError("WriteFile");
    }
    bytes.remove_prefix(written);
  }
  return reader;
}

struct ChildProcess::State {
  UniqueHandle process;
  UniqueHandle job;
};

void ChildProcess::DeleteState::operator()(State* state) const { std::default_delete<State>()(state); }

std::string ExecutableName(const std::string& name) { return name + ".exe"; }

// The Windows heap gives back what it can by itself.
void ReturnFreedMemory() {}

unsigned UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) {
    return std::max(1u, std::thread::hardware_concurrency());
  }
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

// A command line holds at most 32767 characters; quoting and the paths around the arguments
// take some of them.
std::size_t ArgumentRoom() { return 24'000; }

Result<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const StartOptions& options) {
  if (argv.empty()) return MakeError("no program given");
  // A child inherits its parent's error mode. Without these flags, a child whose DLL is missing
  // or that crashes puts up a dialog that waits for a click nobody gives in a nightly run; with
  // them it ends with its status, which the tool reports.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  const std::optional<std::string> program = FindProgram(argv[0]);
  if (!program) return MakeError(argv[0] + ": " + DescribeWindowsError(ERROR_FILE_NOT_FOUND));
  const Result<std::string> commandLine = BuildCommandLine(argv);
  if (!commandLine) return commandLine.error();

  UniqueHandle stdinHandle;
  UniqueHandle stdoutHandle;
  UniqueHandle stderrHandle;
  UniqueHandle outRead;
  UniqueHandle errRead;
  if (options.input == ChildInput::kNullDevice) {
    stdinHandle = OpenNullDevice();
    if (!stdinHandle) return SystemError("NUL");
  } else {
    stdinHandle = InheritableCopy(::GetStdHandle(STD_INPUT_HANDLE));
  }
  if (options.output == ChildOutput::kPipes) {
    for (auto [read, write] : {std::pair{&outRead, &stdoutHandle}, std::pair{&errRead, &stderrHandle}}) {
      HANDLE readEnd = nullptr;
      HANDLE writeEnd = nullptr;
      if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return SystemError("CreatePipe");
      read->reset(readEnd);
      write->reset(writeEnd);
      if (!::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return SystemError("SetHandleInformation");
      }
    }
  } else {
    stdoutHandle = InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
    stderrHandle = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  }

  std::vector<HANDLE> inherited;
  for (const UniqueHandle* handle : {&stdinHandle, &stdoutHandle, &stderrHandle}) {
    if (*handle) inherited.push_back(handle->get());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // A console program started without a console of its own shows no window, and Ctrl+C in the
  // user's console does not reach it: the interrupt is the tool's to handle (see Signal).
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = stdinHandle.get();
  startup.StartupInfo.hStdOutput = stdoutHandle.get();
  startup.StartupInfo.hStdError = stderrHandle.get();

  const std::wstring applicationName = Widen(*program);
  std::wstring environment = EnvironmentBlock(options.defaultEnvironment);
  std::wstring folder = Widen(options.workingDirectory);
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  UniqueHandle job = JobThatEndsTheChildWithTheTool();
  PROCESS_INFORMATION started{};
  // Created in its job. A tool that runs inside a job that allows no job within it starts the
  // child without one (a failed start changes nothing, so the second try is safe); the error
  // reported is that of the try without the job.
  for (const bool inJob : {true, false}) {
    if (inJob && !job) continue;
    StartAttributes attributes(inherited, inJob ? job.get() : nullptr);
    const Result<LPPROC_THREAD_ATTRIBUTE_LIST> list = attributes.Prepare();
    if (!list) {
      if (inJob) continue;
      return list.error();
    }
    startup.lpAttributeList = list.value();
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (list.value() != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
    std::wstring commandText = Widen(commandLine.value());  // CreateProcessW may write into it
    if (::CreateProcessW(applicationName.c_str(), commandText.data(), nullptr, nullptr,
                         inherited.empty() ? FALSE : TRUE, flags, environment.empty() ? nullptr : environment.data(),
                         folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
      if (!inJob) job.reset();
      break;
    }
    if (!inJob) return SystemError(*program);
  }
  UniqueHandle thread(started.hThread);
  std::unique_ptr<State, DeleteState> state(std::make_unique<State>().release());
  state->process.reset(started.hProcess);
  state->job = std::move(job);
  // The child's ends close here, with the other copies of its standard handles: the child holds
  // the only write ends left, so the readers see the end of the streams when it ends.
  return ChildProcess(std::move(state), PipeReader(outRead ? FromHandle(outRead.release()) : -1),
                      PipeReader(errRead ? FromHandle(errRead.release()) : -1));
}

ExitCode ChildProcess::Wait() {
  // The process handle stays open until the State goes, so the process object cannot be reused
  // under a waiting thread, and any number of threads can wait on it.
  const HANDLE process = state_->process.get();
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<std::int32_t>(code);
}

bool ChildProcess::IsRunning() { return ::WaitForSingleObject(state_->process.get(), 0) == WAIT_TIMEOUT; }

void ChildProcess::Kill() { Signal(9); }

void ChildProcess::Signal(int signalNumber) {
  if (!state_) return;
  // Fails, and changes nothing, once the child has ended.
  ::TerminateProcess(state_->process.get(), static_cast<UINT>(-signalNumber));
}

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // CreateProcessW's rule: a name without an extension is taken with ".exe".
  std::string fileName = name;
  if (FileNameOf(name).find('.') == std::string::npos) fileName += ".exe";
  if (HasDirectoryPart(name)) {
    if (FileExists(fileName)) return fileName;
    return std::nullopt;
  }
  // CreateProcessW's own order, without its 16-bit system folder: found here rather than by
  // CreateProcessW, the program that is named in messages is the one that runs.
  std::vector<std::string> folders;
  const std::string exeFolder = ApplicationRunTimeContext::GetProcessMainModuleDirectory();
  if (!exeFolder.empty()) folders.push_back(exeFolder);
  if (const Result<std::string> current = CurrentDirectory()) folders.push_back(current.value());
  wchar_t system[MAX_PATH];
  if (const UINT length = ::GetSystemDirectoryW(system, MAX_PATH); length > 0 && length < MAX_PATH) {
    folders.push_back(Narrow(std::wstring_view(system, length)));
  }
  if (const UINT length = ::GetWindowsDirectoryW(system, MAX_PATH); length > 0 && length < MAX_PATH) {
    folders.push_back(Narrow(std::wstring_view(system, length)));
  }
  if (const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0); size > 0) {
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::wstring_view rest(path);
    while (!rest.empty()) {
      const size_t semicolon = rest.find(L';');
      std::wstring_view entry = rest.substr(0, semicolon);
      rest = semicolon == std::wstring_view::npos ? std::wstring_view() : rest.substr(semicolon + 1);
      // An entry may be quoted ("C:\Program Files\x"); an empty one names no folder.
      if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
      if (!entry.empty()) folders.push_back(Narrow(entry));
    }
  }
  for (const std::string& folder : folders) {
    std::string candidate = JoinPath(folder, fileName);
    if (FileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace sequelle
