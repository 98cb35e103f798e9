#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace sequelle {
namespace {

void CloseHandle(int& handle) {
  if (handle >= 0) {
    ::close(handle);
    handle = -1;
  }
}

bool IsRunnableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ExitCode ToExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// posix_spawn has no "change folder" action before glibc 2.29's _np extension; the chdir
// variant is available on Debian 12 (glibc 2.36).
int AddChdir(posix_spawn_file_actions_t* actions, const std::string& folder) {
  return ::posix_spawn_file_actions_addchdir_np(actions, folder.c_str());
}

}  // namespace

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    CloseHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

PipeReader::~PipeReader() { CloseHandle(handle_); }

Result<size_t> PipeReader::Read(char* buffer, size_t size) {
  if (handle_ < 0) return size_t{0};
  for (;;) {
    const ssize_t count = ::read(handle_, buffer, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno == EINTR) continue;
    return MakeError(std::strerror(errno));
  }
}

Result<PipeReader> PipeHolding(std::string_view bytes) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return MakeError(std::string("pipe: ") + std::strerror(errno));
  PipeReader reader(ends[0]);
  while (!bytes.empty()) {
    const ssize_t written = ::write(ends[1], bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      ::close(ends[1]);
      return MakeError(std::string("write: ") + std::strerror(error));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  ::close(ends[1]);
  return reader;
}

struct ChildProcess::State {
  pid_t pid = -1;
  PipeReader out;
  PipeReader err;
  std::mutex mutex;
  std::condition_variable exited;
  bool waiting = false;
  std::optional<ExitCode> exitCode;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (!state_) return;
  Kill();
  Wait();
}

PipeReader& ChildProcess::StdoutReader() { return state_->out; }
PipeReader& ChildProcess::StderrReader() { return state_->err; }

std::string ExecutableName(const std::string& name) { return name; }

std::size_t ArgumentRoom() { return std::size_t{1} << 20; }

Result<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const StartOptions& options) {
  if (argv.empty()) return MakeError("no program given");
  const std::optional<std::string> program = FindProgram(argv[0]);
  if (!program) return MakeError(argv[0] + ": " + std::strerror(ENOENT));

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* handle : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]}) CloseHandle(*handle);
  };
  if (options.output == ChildOutput::kPipes) {
    // Close-on-exec keeps the parent's ends out of this and every later child; dup2 in the
    // child clears the flag on the copies it gets as fd 1 and 2.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
      const int error = errno;
      closeAll();
      return MakeError(std::string("pipe: ") + std::strerror(error));
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  if (options.input == ChildInput::kNullDevice) {
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.output == ChildOutput::kPipes) {
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  }
  if (!options.workingDirectory.empty()) AddChdir(&actions, options.workingDirectory);

  // The child starts with the default reaction to every signal the tool itself changes
  // (it ignores SIGPIPE and catches the interrupts) and with nothing blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signalNumber);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> added;
  for (const auto& [name, value] : options.defaultEnvironment) {
    if (std::getenv(name.c_str()) == nullptr) added.push_back(name + "=" + value);
  }
  std::vector<char*> environment;
  if (!added.empty()) {
    for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
    for (std::string& variable : added) environment.push_back(variable.data());
    environment.push_back(nullptr);
  }

  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, args.data(),
                                       added.empty() ? environ : environment.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  CloseHandle(outPipe[1]);
  CloseHandle(errPipe[1]);
  if (spawnError != 0) {
    closeAll();
    return MakeError(*program + ": " + std::strerror(spawnError));
  }

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->out = PipeReader(outPipe[0]);
  state->err = PipeReader(errPipe[0]);
  return ChildProcess(std::move(state));
}

ExitCode ChildProcess::Wait() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (state.exitCode) return *state.exitCode;
  if (state.waiting) {
    state.exited.wait(lock, [&] { return state.exitCode.has_value(); });
    return *state.exitCode;
  }
  state.waiting = true;
  lock.unlock();
  // Wait without reaping, so that the pid cannot be reused while Kill may still use it;
  // the reaping happens under the lock that Kill takes.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  lock.lock();
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(state.pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  state.exitCode = reaped == state.pid ? ToExitCode(status) : -1;
  state.exited.notify_all();
  return *state.exitCode;
}

bool ChildProcess::IsRunning() {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (state.exitCode) return false;
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

void ChildProcess::Kill() { Signal(SIGKILL); }

void ChildProcess::Signal(int signalNumber) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->exitCode) ::kill(state_->pid, signalNumber);
}

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsRunnableFile(name)) return name;
    return std::nullopt;
  }
  std::vector<std::string> folders;
  const std::string exeFolder = ApplicationRunTimeContext::GetProcessMainModuleDirectory();
  if (!exeFolder.empty()) folders.push_back(exeFolder);
  folders.push_back(".");
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      folders.emplace_back(entry.empty() ? "." : entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const std::string& folder : folders) {
    std::string candidate = JoinPath(folder, name);
    if (IsRunnableFile(candidate)) {
      if (folder != ".") return candidate;
      // An absolute path where it can be had, so that a child started in another working
      // folder still runs the program that was found here.
      const Result<std::string> current = CurrentDirectory();
      return current ? JoinPath(current.value(), name) : candidate;
    }
  }
  return std::nullopt;
}

}  // namespace sequelle
