// Shared pieces of the tests that run real programs: temporary folders kept on failure, the
// fixture script, the built binary, ffprobe, and a scriptable stand-in for ffmpeg.
//
// The same tests run on Linux and on Windows (under Wine). Paths are written as the tool writes
// them: with the system's separator (PathIn, TempFolder's "/"). Shell scripts (the fixture
// script, the stand-ins' behaviours) are Linux programs: under Wine they run on the Linux host,
// where paths take the host's form (HostPath). A test that cannot apply on a system skips,
// saying why; what the system offers is asked of the functions below, never of the platform's
// name. tests/support_posix.cpp and tests/support_win32.cpp hold what differs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace sequelle::testing {

// `folder` joined with `relative`, whose parts are separated by '/': the path with the system's
// separator, as the tool writes it.
std::string PathIn(const std::string& folder, const std::string& relative);
// A UTF-8 path as std::filesystem takes it (on Windows in the form that holds paths of any
// length).
std::filesystem::path FsPath(const std::string& path);

// A fresh folder under the temporary folder; removed at the end unless the test failed (then
// its path is printed). Its files may have been made read-only, or unreadable, by the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return PathIn(path_, relative); }

 private:
  std::string path_;
};

// Sets an environment variable for the rest of the test and restores it afterwards; the test's
// own getenv and the programs it starts see it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The value for PATH that puts `folder` before the test's PATH.
std::string PathWithFirst(const std::string& folder);
// A value for PATH that names the system's own folders alone, where no program of the tests
// lies: /usr/bin and /bin on Linux; the system folder and the Windows folder on Windows.
std::string SystemOnlyPath();

// Makes `folder` the temporary folder of this process and of the programs it starts, for the
// rest of the test: TMPDIR on Linux; TMP and TEMP, which GetTempPath reads, on Windows.
class ScopedTempDirectory {
 public:
  explicit ScopedTempDirectory(const std::string& folder);
  ~ScopedTempDirectory();
  ScopedTempDirectory(const ScopedTempDirectory&) = delete;
  ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> set_;
};

struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program (argv[0] looked up as the tool does) in `folder` ("" for the current one).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& folder = "");
// The built sequelle.
std::string ToolPath();
// Runs the built sequelle (in the local zone a ScopedZone sets).
RunResult RunTool(const std::vector<std::string>& args, const std::string& folder = "");

// Runs the built sequelle so that file modes hold for it also when the tests run as root (on
// Linux setpriv takes away the capabilities that pass them).
RunResult RunToolAsUser(const std::vector<std::string>& args);
// Runs the built sequelle and calls `act` with it at the first line of its output that `when`
// accepts (the tool goes on meanwhile, until the pipe of its output is full), then reads the
// rest. The exit code and everything it printed come back.
RunResult RunToolAndActAt(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& when,
                          const std::function<void(ChildProcess& tool)>& act);
// The same, sending the tool `signal` (a POSIX signal number). Windows has no signals: every
// number ends the tool there at once, as SIGKILL does.
RunResult RunToolAndSignalAt(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& when,
                             int signal);
// Runs the built sequelle (a copy of it in `scratch`, where needed) so that it cannot load the
// libraries it reads recordings with, while ffmpeg still runs: on Linux a libavformat that is no
// library comes first on its library path (ffmpeg, through a wrapper, gets the system's); on
// Windows the tool runs from a folder without the DLLs, with none on its search path.
RunResult RunToolWithoutMediaLibraries(const std::vector<std::string>& args, const TempFolder& scratch);
// Runs the built sequelle with `input` on its standard input, a pipe that holds it, as a user's
// pipe would give it.
RunResult RunToolWithInput(const std::vector<std::string>& args, const std::string& input);
// Runs the built sequelle in `folder` ("" for the current one) with its standard output and
// error on a terminal, as from a user's shell: a pseudo-terminal that passes the bytes on as
// they are (no CR added before a line end). Nothing where the tests can give the tool no
// terminal (a Windows program under Wine).
std::optional<RunResult> RunToolOnTerminal(const std::vector<std::string>& args, const std::string& folder = "");
// What a terminal shows at the end of `output`, one row a line: each line as its last carriage
// return and erase left it, without escape sequences.
std::vector<std::string> ScreenLines(const std::string& output);

// The system's words for an error, as the tool passes them on.
enum class SystemError {
  kNameTaken,    // a move finds its target there
  kNoSuchFile,   // a file that is not there is opened
  kIsAFolder,    // a folder is opened as a file
  kNameTooLong,  // a name longer than a folder entry holds
  kHeldOpen,     // a file another program has open is replaced
};
std::string SystemText(SystemError error);

// The local zone (a TZ value) of the tools the test starts, for the rest of the test. A Windows
// process keeps the zone it was started in, and passes its own on (Wine reads TZ once, when it
// starts a process from Linux): there RunTool starts the tool from the host with TZ set.
class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  ScopedEnv zone_;
};
// Whether ScopedZone reaches the tools the test starts; false on Windows itself.
bool CanSetTheToolsZone();
// Whether setting TZ changes the zone of this process (the functions the unit tests call).
bool CanSetThisProcesssZone();

// The host runs the Linux programs: shell snippets, the fixture script, the stand-ins' scripts.
// On Linux that is the system itself; under Wine the Linux host; Windows itself has none.
bool HaveHost();
// `path` as the host's programs open it (on Linux the path itself).
std::string HostPath(const std::string& path);
// Runs a host program (argv in the host's form, argv[0] found on the host's PATH) in `folder`
// (the test's form; "" for the current one) with `environment` added.
RunResult RunHost(const std::vector<std::string>& argv, const std::string& folder = "",
                  const std::vector<std::pair<std::string, std::string>>& environment = {});
// The bytes of a program that runs the shell script `script` on the host: the script itself on
// Linux; under Wine a stand-in that carries the script (tests/stand_in_win32.cpp), whose
// arguments that are paths reach the script in the host's form.
std::string ProgramBytes(const std::string& script);
// Makes that program at `path` (under Wine `path`.exe, which the tool finds as `path`), ready
// to run.
void WriteProgram(const std::string& path, const std::string& script);
// Puts at `path` (under Wine `path`.exe) a real program that cannot start because the libraries
// it imports are missing: the Windows build's ffmpeg.exe without its DLLs. False where none is
// made (Linux, where a program's libraries come from the system's folders).
bool PutAProgramWithoutItsLibraries(const std::string& path);
// A host program that runs while the test works (a server); it is killed when this object
// goes. Its input is empty; its output goes to the test's own on Linux, nowhere under Wine.
// Move-only.
class BackgroundHostProgram {
 public:
  // Starts argv (in the host's form, argv[0] found on the host's PATH); the reason when it
  // cannot be started.
  static Result<BackgroundHostProgram> Start(const std::vector<std::string>& argv);
  BackgroundHostProgram(BackgroundHostProgram&&) noexcept;
  BackgroundHostProgram& operator=(BackgroundHostProgram&&) = delete;
  ~BackgroundHostProgram();

 private:
  struct Running;
  explicit BackgroundHostProgram(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

// Has the downloads of this process trust the CA whose certificate is the PEM file `caFile`,
// until the end of the scope. On Linux the download is handed the file itself
// (DownloadSettings::extraCaFile) and nothing is done here; on Windows, whose WinHTTP takes no
// CA file, the CA goes into the current user's Root store and out again.
class ScopedTrustedCa {
 public:
  explicit ScopedTrustedCa(const std::string& caFile);
  ~ScopedTrustedCa();
  ScopedTrustedCa(const ScopedTrustedCa&) = delete;
  ScopedTrustedCa& operator=(const ScopedTrustedCa&) = delete;
  // "" when the CA is trusted; else why it could not be.
  std::string error() const;

 private:
  struct Store;
  std::unique_ptr<Store> store_;
};

// Whether the download trusts the CA file it is handed (DownloadSettings::extraCaFile) besides
// the system's store: on Linux; WinHTTP trusts the system's store alone.
bool DownloadsTakeACaFile();

// Failures of a download that the system's HTTPS stack (curl on Linux, WinHTTP on Windows)
// words itself.
enum class HttpsFailure {
  kBodyCutShort,          // the connection closes before the body reaches its Content-Length
  kUntrustedCertificate,  // the server's certificate comes from a CA the download does not trust
  kPlainHttpAddress,      // `url` is an http address, handed to the stack below the tool's check
  kRedirectToPlainHttp,   // an https answer redirects to `url`, an http address
};
// The start of the error text the download passes on for `failure` (for kPlainHttpAddress the
// whole of it).
std::string HttpsFailureText(HttpsFailure failure, const std::string& url = "");

// The tool as a host shell script starts it, so that the script can interrupt it with kill(1):
// the built sequelle on Linux; under Wine `wine` and its host path (its arguments stay in the
// Windows form, as the tool takes them).
std::vector<std::string> ToolOnHost();
// How a host script interrupts the tool it started: a signal name for kill(1), and what the tool
// then says and returns.
struct ToolInterrupt {
  std::string signal;  // "TERM"
  int exitCode;        // 143
  std::string number;  // "15", as "信号 15" in the tool's warning
};
// The interrupts that reach the tool here: SIGINT (Ctrl+C) and SIGTERM on Linux; under Wine
// SIGINT alone, which Wine hands to the tool as the console's Ctrl+C. Empty where there is no
// host.
std::vector<ToolInterrupt> ToolInterrupts();
// Whether a program runs on the host whose command line holds `text` (the test's own host
// programs aside).
bool AProgramRunsWith(const std::string& text);

// What the system offers the tests; a test that needs what is missing skips and says why.
bool HasPosixSignals();          // kill(2): SIGINT, SIGTERM and SIGKILL, to a process or its group
bool HasFileModes();             // chmod(2): read-only and unreadable folders, also for root
bool NamesMayHoldAnyBytes();     // file names of bytes that are no UTF-8 (Windows names are UTF-16)
bool NamesAreCaseSensitive();    // a.mp4 and A.mp4 are two files
bool CanRemoveACurrentFolder();  // a folder can be removed while it is a process's current one
bool OpenFilesBlockReplacing();  // a file another program reads cannot be replaced by a rename
// Whether a file may be given the name `name` here (Windows refuses <>:"/\|?*, control characters
// and bytes that are no UTF-8; a name that ends in a blank or a dot takes a \\?\ path).
bool NameAllowed(const std::string& name);

// Notes that a row of a test's table cannot apply on this system, and why; the test goes on
// with its other rows.
void SkipRow(const std::string& row, const std::string& why);

bool HaveProgram(const std::string& name);
// Whether MakeSegments can make media: the host's ffmpeg with the encoders the fixture script
// uses.
bool CanMakeSegments();
// Makes segments of `kind` with the fixture script; returns their paths. The damaged kinds
// (no-moov, garbage, bad-header, empty) are dated kAtRest back, as files no writer touches any
// more.

std::vector<std::string> MakeSegments(const std::string& folder, const std::string& kind,
                                      const std::vector<std::string>& names, double seconds = 2);
// A date-form name: 01_<start>_<start + 10 min>.mp4, start as yyyyMMddHHmmss.
std::string DateName(const std::string& start);
// The duration in seconds of a media file, by ffprobe; -1 when it cannot be read.
double ProbeSeconds(const std::string& path);
std::string ProbeFormat(const std::string& path);
std::string ProbeAudioCodec(const std::string& path);
// The video packets ffprobe reads from a file (all video streams); -1 when it cannot read it.
int ProbeVideoPackets(const std::string& path);
// The streams of a file, one line each: codec, width, height, sample rate.
std::string ProbeStreams(const std::string& path);
// One recording the record of a day file lists (its SEQUELLE_RECORD tag).
struct RecordEntry {
  std::string name;  // as the record writes it: bytes it cannot hold as %XX
  std::int64_t size = 0;
  char held = 'w';      // how much of it the file holds: 'w' whole, 'p' in part, 'n' not at all
  std::string start;    // its start on the wall clock, yyyyMMddHHmmss
  std::string camera;   // as the record writes it
  std::string channel;  // as the record writes it
};
// The record of a day file, by ffprobe, in the order the recordings play; empty when the file
// has none or cannot be read.
std::vector<RecordEntry> ProbeRecord(const std::string& path);
// The names of the recordings the record of a day file says it holds whole, in the order they
// play.
std::vector<std::string> ProbeWholeRecordings(const std::string& path);
// What decoding the whole file reports ("" for a file that decodes cleanly).
std::string DecodeErrors(const std::string& path);
// The lines of a program's output, without their line ends ("\n" or "\r\n").
std::vector<std::string> Lines(const std::string& text);

// How long ago a damaged file at rest was last written: far beyond the time the tool gives a
// file that is not whole to settle.
inline constexpr std::chrono::seconds kAtRest(3600);
// Sets the time `path` was last written `ago` before now.
void WrittenAgo(const std::string& path, std::chrono::seconds ago);
// The length of the segments of the tests that script ffmpeg: two frames of picture, enough for
// the tool to check a merge of them, and cheap by the thousand.
inline constexpr double kShortSegmentSeconds = 0.4;
// Writes a short real segment (h264-aac, `seconds` long) at `path`, a copy of one the fixture
// script makes once. Copies of one length are alike byte for byte, so the tool tells them apart
// by their names alone; segments that must differ get different lengths.
void WriteSegment(const std::string& path, double seconds = kShortSegmentSeconds);
// The video packets of such a segment, by ffprobe (once for each length).
int ShortSegmentPackets(double seconds = kShortSegmentSeconds);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool Exists(const std::string& path);  // as the name is, without following a link
// Makes `link` a symbolic link to `target`; the system's reason when it cannot (Windows asks a
// privilege of it, or developer mode).
std::optional<std::string> MakeSymbolicLink(const std::string& target, const std::string& link);
// A file opened for reading as a video player opens it (on Windows sharing reading alone), until
// the end of the scope.
class FileHeldOpen {
 public:
  explicit FileHeldOpen(const std::string& path);
  ~FileHeldOpen();
  FileHeldOpen(const FileHeldOpen&) = delete;
  FileHeldOpen& operator=(const FileHeldOpen&) = delete;
  bool ok() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a handle
};

// A recording in motion: a real writer process (tests/writer/file_writer.cpp) grows `target`
// from the bytes of `source` in stages, and the test moves on when the writer says it has written
// one, never after a sleep. Under Wine the writer is a Windows program, as a recorder there is.
class GrowingFile {
 public:
  struct Options {
    bool indexLast = false;     // an MP4 whose index comes last: its mdat size reads 0 until the end
    bool closeBetween = false;  // closed between stages, as by a writer on another machine
  };
  // Starts the writer, which writes `target` up to each of `stages` (byte counts) in turn, and
  // waits until it has written the first.
  GrowingFile(const std::string& source, const std::string& target, const std::vector<std::int64_t>& stages,
              Options options);
  // Lets the writer finish, if it has not, and waits for its end.
  ~GrowingFile();
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;
  // Lets the writer write its next stage (after the last: the rest) and waits until it has.
  void Next();
  // Lets the writer write all that is left and waits until it has closed the file and ended.
  void Finish();
  // Ends the writer where it stands, as a writer that stopped for good.
  void Abandon();

 private:
  std::string ReadLine();
  TempFolder control_;
  std::optional<ChildProcess> writer_;
  std::string pending_;  // what the writer printed past the last line read
  int stage_ = 1;        // the stage written last
  bool done_ = false;
};

// Makes a FIFO at `path`; the reason when the system has none.
std::optional<std::string> MakeFifo(const std::string& path);
// Mounts a file system of `size` (as mount(8) reads it: "400k") on `folder`, so that a test can
// fill it; the reason when it cannot (mounting needs root).
std::optional<std::string> MountSmallDisk(const std::string& folder, const std::string& size);
void UnmountDisk(const std::string& folder);
// The name of the device that reads as empty and takes every write: /dev/null, NUL.
std::string NullDevice();
std::vector<std::string> ListFolder(const std::string& folder);  // names, sorted
void RemoveAll(const std::string& path);                         // a file or a folder and all below it
int CountOccurrences(const std::string& text, const std::string& what);

// ffmpeg and ffprobe for the checks, and segments to check.
bool HaveFfmpegAndFfprobe();

// A scratch folder with rec/ for the recordings and out/ for the merged files.
class RecordingsTest : public ::testing::Test {
 protected:
  // The folders, or `relative` below them.
  std::string Rec(const std::string& relative = "") const { return Below("rec", relative); }
  std::string Out(const std::string& relative = "") const { return Below("out", relative); }
  // Runs the tool as "-o out ARGS... rec".
  RunResult Tool(std::vector<std::string> args) const;
  // A short segment (WriteSegment) in rec/ under the date-form name of `start`
  // (yyyyMMddHHmmss); returns its path.
  std::string ShortSegment(const std::string& start, double seconds = kShortSegmentSeconds) const;

  TempFolder scratch_;

 private:
  std::string Below(const std::string& folder, const std::string& relative) const {
    return scratch_ / (relative.empty() ? folder : folder + "/" + relative);
  }
};

// Puts a scriptable ffmpeg first on PATH for the rest of the test. Each merge run logs its
// arguments (one a line, as the tool passed them) to runs/N.args, its concat list as the tool
// wrote it to runs/N.list and its record (the ffmetadata input) to runs/N.record. What a merge
// does is the bash snippet in `behaviour`; it runs on the host and sees $LIST (the list as the
// tool wrote it), $HOST_LIST (the same with its entries as the host opens them), $RECORD,
// $TARGET, $RUN and the arguments in "$@", paths in the host's form. A snippet that does not
// exit is followed by the real merge: the host's /usr/bin/ffmpeg with the same arguments.
class FakeFfmpeg {
 public:
  explicit FakeFfmpeg(const TempFolder& scratch, const std::string& behaviour = "");
  void SetBehaviour(const std::string& behaviour);
  int Runs() const;
  std::vector<std::string> Arguments(int run) const;  // without the program name
  std::string List(int run) const;
  std::string Record(int run) const;
  const std::string& binFolder() const { return bin_; }

 private:
  std::string bin_;
  std::string runs_;
  std::optional<ScopedEnv> path_;
};

}  // namespace sequelle::testing
