#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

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
  std::mutex mutex;
  std::condition_variable exited;
  bool waiting = false;
  std::optional<ExitCode> exitCode;
};

void ChildProcess::DeleteState::operator()(State* state) const { std::default_delete<State>()(state); }

std::string ExecutableName(const std::string& name) { return name; }

unsigned UsableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t ArgumentRoom() { return std::size_t{1} << 20; }

void ReturnFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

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
  char** const childEnvironment = added.empty() ? environ : environment.data();

  // The child reports a failed exec (its errno) through this pipe, which the exec closes.
  int execReport[2] = {-1, -1};
  if (::pipe2(execReport, O_CLOEXEC) != 0) {
    const int error = errno;
    closeAll();
    return MakeError(std::string("pipe: ") + std::strerror(error));
  }
  const pid_t parent = ::getpid();
  // fork and exec, not posix_spawn: the child must be told, between the two, to die with the
  // tool. A tool killed outright (the OOM killer, a supervisor's SIGKILL) would otherwise leave
  // an ffmpeg writing a day's unfinished merge, which the next run would take for stale. Only
  // async-signal-safe calls run in the child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the tool died before the line above
    int failed = 0;
    if (options.input == ChildInput::kNullDevice) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0 || (null != STDIN_FILENO && ::dup2(null, STDIN_FILENO) < 0)) failed = errno;
      if (null > STDIN_FILENO) ::close(null);
    }
    if (failed == 0 && options.output == ChildOutput::kPipes &&
        (::dup2(outPipe[1], STDOUT_FILENO) < 0 || ::dup2(errPipe[1], STDERR_FILENO) < 0)) {
      failed = errno;
    }
    if (failed == 0 && !options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
      failed = errno;
    }
    if (failed == 0) {
      // The child starts with the default reaction to every signal the tool itself changes (it
      // ignores SIGPIPE and catches the interrupts) and with nothing blocked.
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signalNumber, &byDefault, nullptr);
      sigset_t noneBlocked;
      sigemptyset(&noneBlocked);
      ::sigprocmask(SIG_SETMASK, &noneBlocked, nullptr);
      ::execve(program->c_str(), args.data(), childEnvironment);
      failed = errno;
    }
    while (::write(execReport[1], &failed, sizeof failed) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  const int forkError = pid < 0 ? errno : 0;
  CloseHandle(execReport[1]);
  CloseHandle(outPipe[1]);
  CloseHandle(errPipe[1]);
  int execError = forkError;
  if (pid > 0) {
    ssize_t got = 0;
    do {
      got = ::read(execReport[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof execError)) execError = 0;  // closed by the exec
  }
  CloseHandle(execReport[0]);
  if (execError != 0) {
    if (pid > 0) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    closeAll();
    return MakeError(*program + ": " + std::strerror(execError));
  }

  std::unique_ptr<State, DeleteState> state(std::make_unique<State>().release());
  state->pid = pid;
  return ChildProcess(std::move(state), PipeReader(outPipe[0]), PipeReader(errPipe[0]));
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
