// The Linux side of tests/support.h: the system is its own host.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "tests/support.h"

extern "C" {
#include <libavformat/version.h>
}
#include "platform/fs.h"
#include "platform/shared_library.h"
#include "tests/support_platform.h"

namespace sequelle::testing {

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(path); }

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X in place, so
  // the string must be writable, and after the call it holds the real path: TMPDIR=/x gives
  // something like /x/sequelle-test-a1B2c3.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sequelle-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept test folder: " << path_ << "\n";
    return;
  }
  // Folders a test made unreadable must be opened again first.
  RunProgram({"chmod", "-R", "u+rwx", path_});
  RemoveAll(path_);
}

void RemoveAll(const std::string& path) {
  // The error_code overload reports file system errors here instead of throwing, which matters
  // because the TempFolder destructor calls this function. A path that is not there is no error.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  // The old value is copied at once, since the setenv below may invalidate the pointer getenv
  // returned. old_ stays empty for a variable that was not set, which the destructor tells apart
  // from one set to "".
  if (const char* old = std::getenv(name.c_str())) old_ = old;
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  // Two objects for the same name must end in reverse order of their making, as nested scopes do;
  // otherwise an inner value would be left behind.
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string SystemOnlyPath() { return "/usr/bin:/bin"; }

ScopedTempDirectory::ScopedTempDirectory(const std::string& folder) {
  // The TempFolder constructor reads TMPDIR too, so a TempFolder made while this lives lies in
  // `folder`, which must exist by then: mkdtemp makes the last part of the path alone.
  set_.push_back(std::make_unique<ScopedEnv>("TMPDIR", folder));
}
ScopedTempDirectory::~ScopedTempDirectory() = default;

ScopedZone::ScopedZone(const std::string& zone) : zone_("TZ", zone) {}
ScopedZone::~ScopedZone() = default;
bool CanSetTheToolsZone() { return true; }
bool CanSetThisProcesssZone() { return true; }

std::string ToolPath() { return SEQUELLE_BINARY; }
std::string TestWriterPath() { return JoinPath(ParentPath(SEQUELLE_BINARY), "sequelle_test_writer"); }

RunResult RunTool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> argv{ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, folder);
}

RunResult RunToolWithoutMediaLibraries(const std::vector<std::string>& args, const TempFolder& scratch) {
  const std::string libraries = scratch / "no-libraries";
  std::filesystem::create_directories(libraries);
  // The loader searches LD_LIBRARY_PATH before the system's folders, so a text file under the
  // library's exact name, major version included, is found first and cannot be loaded.
  WriteFile(PathIn(libraries, SharedLibraryName("avformat", LIBAVFORMAT_VERSION_MAJOR)), "no library");
  const std::string bin = scratch / "no-libraries-bin";
  // The wrapper clears LD_LIBRARY_PATH because ffmpeg would otherwise meet the same broken
  // libavformat. It names /usr/bin/ffmpeg in full: a bare "ffmpeg" would find the wrapper again,
  // as its folder comes first on PATH.
  WriteProgram(PathIn(bin, "ffmpeg"), "#!/bin/sh\nunset LD_LIBRARY_PATH\nexec /usr/bin/ffmpeg \"$@\"\n");
  const ScopedEnv path("PATH", PathWithFirst(bin));
  const ScopedEnv library("LD_LIBRARY_PATH", libraries);
  return RunTool(args);
}

RunResult RunToolAsUser(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // Root passes file modes through these capabilities. They leave the bounding set and the
  // inheritable set alike, because a program started by root regains what either of them still
  // holds. Any other user needs no setpriv, and argv starts with the tool.
  if (::geteuid() == 0) {
    argv = {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner",
            "--inh-caps=-dac_override,-dac_read_search,-fowner"};
  }
  argv.push_back(ToolPath());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

std::optional<RunResult> RunToolOnTerminal(const std::vector<std::string>& args, const std::string& folder) {
  // O_NOCTTY keeps the test process from taking the terminal as its own. grantpt and unlockpt must
  // come before the other side is opened below.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
  }
  char name[256];
  if (::ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
  const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  termios modes{};
  if (terminal < 0 || nothing < 0 || ::tcgetattr(terminal, &modes) != 0) throw std::runtime_error("tty setup failed");
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // "\n" stays "\n", as the tool wrote it
  ::tcsetattr(terminal, TCSANOW, &modes);
  // Everything the child needs is made before the fork: after it, only calls that are safe there.
  std::vector<std::string> argv{ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers lead into the strings of argv, so argv must not change from here until the exec.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // The child leaves through _exit, so that buffers and exit handlers copied from the test process
  // do not run a second time. 126 means the setup failed, 127 that the tool could not be started.
  if (child == 0) {
    // Its own session, whose controlling terminal the pseudo-terminal is, as a shell's job has.
    if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0 || ::dup2(nothing, STDIN_FILENO) < 0 ||
        ::dup2(terminal, STDOUT_FILENO) < 0 || ::dup2(terminal, STDERR_FILENO) < 0 ||
        (!folder.empty() && ::chdir(folder.c_str()) != 0)) {
      ::_exit(126);
    }
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(terminal);
  ::close(nothing);
  RunResult run;
  char buffer[4096];
  // The output is read to its end before waitpid, since a tool blocked on a full terminal would
  // not exit. The parent has closed its own copy of the terminal above; while it held one, the
  // read would not report the end.
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.output.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once every program that had the terminal has closed it
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal is counted as a shell does: an end by SIGTERM (15) gives 128 + 15 = 143.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool HaveHost() { return true; }

std::string HostPath(const std::string& path) { return path; }

RunResult RunHost(const std::vector<std::string>& argv, const std::string& folder,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
  // ScopedEnv can be neither copied nor moved, hence the pointers. The variables change for the
  // whole test process until the program has ended, and a name should appear once in
  // `environment`.
  std::vector<std::unique_ptr<ScopedEnv>> set;
  for (const auto& [name, value] : environment) set.push_back(std::make_unique<ScopedEnv>(name, value));
  return RunProgram(argv, folder);
}

std::string ProgramBytes(const std::string& script) { return script; }

void WriteProgram(const std::string& path, const std::string& script) {
  // The mode is set by chmod after the write, so the umask does not narrow it.
  WriteFile(path, script);
  ::chmod(path.c_str(), 0755);
}

bool PutAProgramWithoutItsLibraries(const std::string&) { return false; }

struct BackgroundHostProgram::Running {
  ChildProcess child;  // killed and reaped when it goes
};

Result<BackgroundHostProgram> BackgroundHostProgram::Start(const std::vector<std::string>& argv) {
  Result<ChildProcess> started = ChildProcess::Start(argv, {ChildInput::kNullDevice, ChildOutput::kInherit, "", {}});
  if (!started) return started.error();
  return BackgroundHostProgram(std::make_unique<Running>(Running{std::move(started).value()}));
}
BackgroundHostProgram::BackgroundHostProgram(std::unique_ptr<Running> running) : running_(std::move(running)) {}
BackgroundHostProgram::BackgroundHostProgram(BackgroundHostProgram&&) noexcept = default;
// The destructor is defined here, where Running is complete, as unique_ptr needs. A moved-from
// object holds null and ends no program.
BackgroundHostProgram::~BackgroundHostProgram() = default;

// curl takes the CA file with each download.
struct ScopedTrustedCa::Store {};
// store_ stays null, and error() returns "", which callers read as trusted.
ScopedTrustedCa::ScopedTrustedCa(const std::string&) {}
ScopedTrustedCa::~ScopedTrustedCa() = default;
std::string ScopedTrustedCa::error() const { return ""; }

bool DownloadsTakeACaFile() { return true; }

// curl's words, as platform/https_get_posix.cpp passes them on.
std::string HttpsFailureText(HttpsFailure failure, const std::string&) {
  switch (failure) {
    case HttpsFailure::kBodyCutShort:
      // The text stops before the byte count, which differs from one transfer to the next.
      return "transfer closed with ";
    case HttpsFailure::kUntrustedCertificate:
      return "SSL certificate problem: unable to get local issuer";
    case HttpsFailure::kPlainHttpAddress:
      return "Protocol \"http\" not supported or disabled in libcurl";
    case HttpsFailure::kRedirectToPlainHttp:
      // This is a prefix of the text for kPlainHttpAddress, so it matches whatever words follow
      // it.
      return "Protocol \"http\" not supported";
  }
  return "";
}

// The duplicate keeps the old input open while the pipe takes its place. Closing the write end
// gives readers an end of file after the bytes.
ScopedStandardInput::ScopedStandardInput(const std::string& bytes) : saved_(::dup(STDIN_FILENO)) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  // The bytes fit in the pipe's buffer, so the write does not wait for a reader.
  if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("write failed");
  }
  ::close(ends[1]);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);
}

ScopedStandardInput::~ScopedStandardInput() {
  ::dup2(static_cast<int>(saved_), STDIN_FILENO);
  ::close(static_cast<int>(saved_));
}

std::string SystemText(SystemError error) {
  switch (error) {
    case SystemError::kNameTaken:
      return std::strerror(EEXIST);
    case SystemError::kNoSuchFile:
      return std::strerror(ENOENT);
    case SystemError::kIsAFolder:
      return std::strerror(EISDIR);
    case SystemError::kNameTooLong:
      return std::strerror(ENAMETOOLONG);
    case SystemError::kHeldOpen:
      return std::strerror(EBUSY);
  }
  return "";
}

std::vector<std::string> ToolOnHost() { return {ToolPath()}; }
// The exit codes are 128 plus the signal number: 128 + 2 = 130 and 128 + 15 = 143.
std::vector<ToolInterrupt> ToolInterrupts() { return {{"INT", 130, "2"}, {"TERM", 143, "15"}}; }

bool HasPosixSignals() { return true; }
bool HasFileModes() { return true; }
bool NamesMayHoldAnyBytes() { return true; }
bool NamesAreCaseSensitive() { return true; }
bool CanRemoveACurrentFolder() { return true; }
// A rename replaces the folder entry alone; a reader goes on with the old file.
bool OpenFilesBlockReplacing() { return false; }

// A failed open leaves -1, which ok() reports and the destructor skips.
FileHeldOpen::FileHeldOpen(const std::string& path) : handle_(::open(path.c_str(), O_RDONLY)) {}
FileHeldOpen::~FileHeldOpen() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}
bool NameAllowed(const std::string& name) {
  // This judges a single name, not a path: "a/b" is refused, "a:b?" is accepted.
  return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<std::string> MakeSymbolicLink(const std::string& target, const std::string& link) {
  // The target is stored as given and need not exist; a relative one is resolved from the link's
  // own folder.
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::strerror(errno);
  return std::nullopt;
}

std::optional<std::string> MakeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) return std::strerror(errno);
  return std::nullopt;
}

std::string NullDevice() { return "/dev/null"; }

std::optional<std::string> MountSmallDisk(const std::string& folder, const std::string& size) {
  // A size of "400k" becomes the option "size=400k". The folder must exist already.
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return std::strerror(errno);
  return std::nullopt;
}

void UnmountDisk(const std::string& folder) { ::umount(folder.c_str()); }

bool Exists(const std::string& path) {
  struct stat info {};
  // lstat makes a link whose target is gone count as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A folder that cannot be opened gives an empty list, as the iterator then starts at its end.
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder), ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator's order is unspecified. Sorting is by bytes, so "B.mp4" comes before "a.mp4".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace sequelle::testing
