// Child processes: started directly from an argument vector, never through a shell.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/result.h"

namespace sequelle {

enum class ChildInput { kInherit, kNullDevice };
enum class ChildOutput { kInherit, kPipes };

struct StartOptions {
  ChildInput input = ChildInput::kInherit;
  ChildOutput output = ChildOutput::kInherit;
  std::string workingDirectory;  // empty: the parent's
  // Variables (name, value) the child gets where the parent's environment does not set them;
  // otherwise it inherits the parent's environment as it is.
  std::vector<std::pair<std::string, std::string>> defaultEnvironment;
};

// The code a child gave at its end: 0..255 on Linux; on Windows its 32-bit code as a signed number
// (a crash, 0xC0000005, gives -1073741819). A child ended by a signal, or by Kill or Signal on
// either system, gives minus the signal number, so it is never 0.
using ExitCode = int;

// The read end of one of the child's output pipes. Each reader is handed to one thread.
class PipeReader {
 public:
  explicit PipeReader(int handle = -1) : handle_(handle) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Reads up to `size` bytes; 0 at the end of the stream. Retries interrupted reads.
  Result<size_t> Read(char* buffer, size_t size);

 private:
  int handle_;
};

// A pipe that holds `bytes` and then ends: the readers of a child's output read it as they would
// read the child. `bytes` must fit in the pipe's buffer (4 KiB always do).
Result<PipeReader> PipeHolding(std::string_view bytes);

// Reads `reader` until its stream ends (or a read fails), handing every block to `onBytes`;
// without `onBytes` the bytes are dropped. A pipe that is read to its end never blocks its writer.
void ReadToEnd(PipeReader& reader, const std::function<void(std::string_view bytes)>& onBytes = {});

class ChildProcess {
 public:
  // Starts argv[0] (a bare name is looked up with FindProgram) with the other elements as arguments.
  static Result<ChildProcess> Start(const std::vector<std::string>& argv, const StartOptions& options);

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that is still running.
  ~ChildProcess();

  // Where they stay while the child is moved: the readers' threads keep them.
  PipeReader& StdoutReader() { return streams_->out; }
  PipeReader& StderrReader() { return streams_->err; }

  // Blocks until the child has ended; safe from several threads, each gets the same code.
  ExitCode Wait();
  bool IsRunning();
  // Ends the child alone (not its own children) at once: SIGKILL on Linux, TerminateProcess on
  // Windows. Safe from any thread; does nothing once the child has ended.
  void Kill();
  // Linux: sends the signal by number to a child that has not been reaped yet; ffmpeg, for one,
  // ends its output properly on SIGINT. Windows has no signal for a child without a console of its
  // own: the child is ended at once with TerminateProcess, like Kill, and leaves what it was
  // writing unfinished for the caller to remove; Wait() then gives minus the number.
  void Signal(int signalNumber);

 private:
  struct Streams {
    PipeReader out;
    PipeReader err;
  };
  struct State;  // the system's handle of the child, and what Wait() knows of it
  struct DeleteState {
    void operator()(State* state) const;
  };
  ChildProcess(std::unique_ptr<State, DeleteState> state, PipeReader out, PipeReader err)
      : state_(std::move(state)), streams_(std::make_unique<Streams>(Streams{std::move(out), std::move(err)})) {}
  std::unique_ptr<State, DeleteState> state_;
  std::unique_ptr<Streams> streams_;
};

// How many processors this process may run on: those its affinity allows (taskset, a container's
// CPU set, Windows' affinity mask), which may be fewer than the machine has. At least 1.
unsigned UsableProcessors();

// Gives the memory that this process freed back to the system where its allocator keeps it
// (glibc keeps freed memory in each thread's arena): a day's reads, freed once it is done, no
// longer count for the rest of a long run.
void ReturnFreedMemory();

// How many bytes of arguments a child may be given here, with room to spare for the rest of
// its command line: Linux takes megabytes, Windows one command line of 32767 characters.
std::size_t ArgumentRoom();

// The file name of the program `name` ("ffmpeg"): as it is on Linux, "ffmpeg.exe" on Windows.
std::string ExecutableName(const std::string& name);

// Where a bare program name is found: the executable's folder, the current folder, then PATH;
// on Windows the system folder and the Windows folder come before PATH, as for CreateProcessW,
// and a name without an extension is looked up with ".exe". A name with a directory separator
// (or a drive, on Windows) is taken as it stands. Nothing when no file can be run.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace sequelle
