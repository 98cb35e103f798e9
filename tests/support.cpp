/*
 * Helpers the tests share: they run programs and collect what they print, make and probe media
 * files, and put a scripted program in ffmpeg's place. Runs of native programs go through
 * RunReading, which empties both output pipes before it waits for the exit code; fixture scripts
 * and the process search go through RunHost instead. The probe functions start ffprobe by way of
 * RunProgram and turn its text into numbers, names or record entries. GrowingFile and FakeFfmpeg
 * work with another process through small files in a folder, so the names and the order of those
 * files are a protocol both sides must keep.
 */
#include "tests/support.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support_platform.h"

namespace sequelle::testing {
namespace {

// Blocks until the pipe ends, which is when the writing side has been closed, so call it only when
// the child is expected to finish or close its output.
std::string Drain(PipeReader& reader) {
  std::string text;
  ReadToEnd(reader, [&](std::string_view bytes) { text += bytes; });
  return text;
}

// Starts argv and reads its standard error beside `readOutput`, which reads its standard output
// into the result; the errors follow the output there.
RunResult RunReading(const std::vector<std::string>& argv, const std::string& folder, ChildInput input,
                     const std::function<void(ChildProcess& child, std::string& output)>& readOutput) {
  // A program that cannot be started is no exception here: the reason becomes the output, and
  // exitCode keeps the value a fresh RunResult has.
  Result<ChildProcess> started = ChildProcess::Start(argv, {input, ChildOutput::kPipes, folder, {}});
  RunResult result;
  if (!started) {
    result.output = started.error().text;
    return result;
  }
  ChildProcess& child = started.value();
  std::string errors;
  {
    // Both pipes must be read at once. If standard error waited until standard output ended, a
    // child with much to report would fill that pipe and block, and its standard output would then
    // never end.
    std::jthread errReader([&] { errors = Drain(child.StderrReader()); });
    readOutput(child, result.output);
  }
  // The block above has ended, so the jthread is joined and `errors` is complete; reading it any
  // earlier would race with the thread.
  result.output += errors;
  result.exitCode = child.Wait();
  return result;
}

// Cuts only the end of the text, and only line ends and blanks; leading white space and tabs stay.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

// Lets tests write relative paths with '/' on both systems: folder "C:\x" and relative "a/b" give
// "C:\x\a\b" on Windows. The folder's own separators are left as they are, one already at its end
// is not doubled, and an empty folder leaves the relative path relative.
std::string PathIn(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  if (!path.empty() && !IsDirectorySeparator(path.back())) path += kDirectorySeparator;
  for (char c : relative) path += c == '/' ? kDirectorySeparator : c;
  return path;
}

// Gives only the text of the new PATH and changes no environment; the folder stands first so that
// its programs are found ahead of others with the same name.
std::string PathWithFirst(const std::string& folder) {
  // PATH's entries are separated as the system's separator asks: C:\x;C:\y, /x:/y.
  const char separator = kDirectorySeparator == '\\' ? ';' : ':';
  const char* path = std::getenv("PATH");
  return folder + separator + (path != nullptr ? path : "");
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& folder) {
  return RunChild(argv, folder, ChildInput::kNullDevice);
}

RunResult RunChild(const std::vector<std::string>& argv, const std::string& folder, ChildInput input) {
  return RunReading(argv, folder, input,
                    [](ChildProcess& child, std::string& output) { output = Drain(child.StdoutReader()); });
}

// The signal is sent from within the reading of standard output, at the first line `when` accepts;
// if it accepts none, the tool runs to its end undisturbed.
RunResult RunToolAndSignalAt(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& when,
                             int signal) {
  return RunToolAndActAt(args, when, [signal](ChildProcess& tool) { tool.Signal(signal); });
}

// Calls `act` at most once, on the first complete line for which `when` is true, and then keeps
// reading so that the result holds the whole output. Standard output is not read while `act` runs,
// so an `act` that waits for the tool to end could block both.
RunResult RunToolAndActAt(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& when,
                          const std::function<void(ChildProcess& tool)>& act) {
  std::vector<std::string> argv{ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunReading(argv, "", ChildInput::kNullDevice, [&](ChildProcess& child, std::string& output) {
    bool acted = false;
    // Kept across reads, because a read may stop in the middle of a line: "mer" and then "ged\n"
    // reach `when` once, as "merged". A last line without "\n" is never offered to it.
    size_t lineStart = 0;
    ReadToEnd(child.StdoutReader(), [&](std::string_view bytes) {
      output += bytes;
      for (size_t end; !acted && (end = output.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
        std::string line = output.substr(lineStart, end - lineStart);
        // Only the copy given to `when` loses its "\r"; the collected output keeps the bytes as
        // they came.
        if (line.ends_with('\r')) line.pop_back();
        if (when(line)) {
          act(child);
          acted = true;
        }
      }
    });
  });
}

RunResult RunToolWithInput(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Must stay alive until RunChild returns, since the child inherits the standard input that this
  // object sets up.
  const ScopedStandardInput given(input);
  return RunChild(argv, "", ChildInput::kInherit);
}

// Only prints the notice: the test goes on, and the caller has to pass over the row itself.
void SkipRow(const std::string& row, const std::string& why) {
  std::cout << "[ SKIPPED  ] row \"" << row << "\": " << why << std::endl;
}

// Looks for the text in the command lines of the host's processes, whose arguments /proc separates
// with NUL bytes. They are turned into blanks, so a text such as "-f concat" matches across two
// arguments. grep takes it as a fixed string, not a pattern.
bool AProgramRunsWith(const std::string& text) {
  // The loop's own shell is passed over; each pipeline has ended before the next looks.
  const std::string script = R"(for p in /proc/[0-9]*; do
  [ "${p#/proc/}" = "$$" ] && continue
  tr '\0' ' ' 2>/dev/null < "$p/cmdline" | grep -qF -- "$1" && exit 0
done
exit 1)";
  // The second "sh" fills $0, so that the text arrives as $1 and needs no quoting inside the
  // script.
  return RunHost({"sh", "-c", script, "sh", text}).exitCode == 0;
}

bool HaveProgram(const std::string& name) { return FindProgram(name).has_value(); }

bool CanMakeSegments() {
  // Asked once per process, since the answer costs the start of a program; later calls return the
  // first answer.
  static const bool can = HaveHost() && RunHost({"ffmpeg", "-version"}).exitCode == 0;
  return can;
}

// The first two look for programs the tests can start themselves, the last for the host's ffmpeg
// that the fixture script uses; under Wine these are different questions.
bool HaveFfmpegAndFfprobe() { return HaveProgram("ffmpeg") && HaveProgram("ffprobe") && CanMakeSegments(); }

// Puts the output option first and the recordings folder last, so args {"-x"} become: -o OUT -x
// REC.
RunResult RecordingsTest::Tool(std::vector<std::string> args) const {
  args.insert(args.begin(), {"-o", Out()});
  args.push_back(Rec());
  return RunTool(args);
}

std::string RecordingsTest::ShortSegment(const std::string& start, double seconds) const {
  const std::string path = Rec(DateName(start));
  WriteSegment(path, seconds);
  return path;
}

// Moves the modification time back and leaves the contents alone. Call it after the last write to
// the file, as a further write would make it new again.
void WrittenAgo(const std::string& path, std::chrono::seconds ago) {
  std::filesystem::last_write_time(FsPath(path), std::filesystem::file_time_type::clock::now() - ago);
}

// Starts the writer process and returns only once it has reported "wrote 1", so the first stage is
// in the target when the test goes on. `stages` are handed over in order as the trailing
// arguments.
GrowingFile::GrowingFile(const std::string& source, const std::string& target,
                         const std::vector<std::int64_t>& stages, Options options) {
  std::vector<std::string> argv = {TestWriterPath(), source, target, control_.path()};
  if (options.indexLast) argv.push_back("--index-last");
  if (options.closeBetween) argv.push_back("--close-between");
  for (const std::int64_t bytes : stages) argv.push_back(std::to_string(bytes));
  // Its standard error is the same pipe's other end: nothing but a failure goes there, and
  // that is read with the rest.
  Result<ChildProcess> started = ChildProcess::Start(argv, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
  if (!started) throw std::runtime_error("cannot start the test writer: " + started.error().text);
  writer_.emplace(std::move(started).value());
  const std::string first = ReadLine();
  if (first != "wrote 1") throw std::runtime_error("the test writer said: " + first + Drain(writer_->StderrReader()));
}

// A destructor must not let an exception out, so a writer that fails while being finished is
// reported as a test failure instead.
GrowingFile::~GrowingFile() {
  try {
    Finish();
  } catch (const std::exception& failure) {
    ADD_FAILURE() << failure.what();
  }
}

// Returns one line and keeps whatever was read beyond it in pending_ for the next call. When the
// pipe ends or fails, it returns a text that matches none of the expected replies, so the callers
// throw with that text in their message.
std::string GrowingFile::ReadLine() {
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buffer[256];
    const Result<size_t> got = writer_->StdoutReader().Read(buffer, sizeof buffer);
    if (!got || got.value() == 0) return "(the writer ended) " + pending_;
    pending_.append(buffer, got.value());
  }
}

// Lets the writer go one step: the empty file "go" plus the stage number is the permission, the
// printed line the answer. At stage 1 it creates "go1" and expects "wrote 2", or "done" when no
// stage is left. The stage advances only after the right answer, and once done_ is set further
// calls do nothing.
void GrowingFile::Next() {
  if (done_) return;
  WriteFile(PathIn(control_.path(), "go" + std::to_string(stage_)), "");
  const std::string line = ReadLine();
  if (line == "done") {
    done_ = true;
    return;
  }
  if (line != "wrote " + std::to_string(stage_ + 1)) throw std::runtime_error("the test writer said: " + line);
  ++stage_;
}

// Ends the writer where it stands, leaving the target as far as it was written. Setting done_ and
// clearing writer_ makes the later Finish from the destructor a no-op, so the killed process is
// not reported as a failure.
void GrowingFile::Abandon() {
  if (writer_) writer_->Kill();
  writer_.reset();
  done_ = true;
}

void GrowingFile::Finish() {
  while (!done_) Next();
  if (writer_) {
    const ExitCode code = writer_->Wait();
    // Cleared before the throw, so that the destructor's own Finish has nothing left to wait for
    // and does not report the same failure twice.
    writer_.reset();
    if (code != 0) throw std::runtime_error("the test writer ended with " + std::to_string(code));
  }
}

// Splits the path at its last separator, since MakeSegments takes folder and name apart:
// "/tmp/a/b.mp4" becomes "/tmp/a" and "b.mp4". A bare file name throws.
void WriteSegment(const std::string& path, double seconds) {
  size_t nameStart = path.size();
  while (nameStart > 0 && !IsDirectorySeparator(path[nameStart - 1])) --nameStart;
  if (nameStart == 0) throw std::runtime_error("WriteSegment needs a path with a folder: " + path);
  MakeSegments(path.substr(0, nameStart - 1), "h264-aac", {path.substr(nameStart)}, seconds);
}

int ShortSegmentPackets(double seconds) {
  static std::map<double, int> known;
  if (const auto found = known.find(seconds); found != known.end()) return found->second;
  const TempFolder folder;
  WriteSegment(folder / "segment.mp4", seconds);
  const int packets = ProbeVideoPackets(folder / "segment.mp4");
  // Only a real count is remembered; after a failed probe (-1) or a count of 0 the next call tries
  // again.
  if (packets > 0) known.emplace(seconds, packets);
  return packets;
}

// Creates the folder, lets the fixture script on the host fill it, and returns the paths in the
// order of `names`. The script gets the folder in the host's form, while the returned paths keep
// the form the caller used. A failing script throws with its output.
std::vector<std::string> MakeSegments(const std::string& folder, const std::string& kind,
                                      const std::vector<std::string>& names, double seconds) {
  // Encoded media is cached between calls and tests: each kind is made once.
  const std::string cache = HostPath(PathIn(TempDirectory(), "sequelle-segment-cache"));
  std::filesystem::create_directories(FsPath(folder));
  std::vector<std::string> argv{std::string(SEQUELLE_SOURCE_DIR) + "/tests/fixtures/make-segments", "-d",
                                fmt::format("{}", seconds), HostPath(folder), kind};
  argv.insert(argv.end(), names.begin(), names.end());
  const RunResult made = RunHost(argv, "", {{"MAKE_SEGMENTS_CACHE", cache}});
  if (made.exitCode != 0) throw std::runtime_error("make-segments failed: " + made.output);
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(PathIn(folder, name));
  // A damaged recording at rest: written long ago, as the tool must see it to merge it at all
  // rather than wait for its writer.
  if (kind == "no-moov" || kind == "garbage" || kind == "bad-header" || kind == "empty") {
    for (const std::string& path : paths) WrittenAgo(path, kAtRest);
  }
  return paths;
}

// `start` is fourteen digits, year to second, and the end is put ten minutes later. Going through
// real time points carries over days and months: "20240131235500" gives
// "01_20240131235500_20240201000500.mp4".
std::string DateName(const std::string& start) {
  // As the fixture script's "name date START" names it.
  using namespace std::chrono;
  const auto number = [&](size_t at, size_t length) { return std::stoi(start.substr(at, length)); };
  const sys_seconds begin = sys_days(year(number(0, 4)) / number(4, 2) / number(6, 2)) + hours(number(8, 2)) +
                            minutes(number(10, 2)) + seconds(number(12, 2));
  const sys_seconds end = begin + minutes(10);
  const auto text = [](sys_seconds time) {
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
  };
  return "01_" + text(begin) + "_" + text(end) + ".mp4";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Gives the rows as a terminal would leave them: escape sequences are removed, and text before a
// carriage return counts as overwritten, so "10%\r20%\n" gives "20%". Empty rows inside the output
// are kept, but nothing is added after a final "\n".
std::vector<std::string> ScreenLines(const std::string& output) {
  std::vector<std::string> rows;
  size_t from = 0;
  while (from <= output.size()) {
    size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    std::string row = output.substr(from, end - from);
    for (size_t escape = row.find('\x1b'); escape != std::string::npos; escape = row.find('\x1b', escape)) {
      // CSI: ESC [ parameters, then one final letter.
      size_t last = escape + 1;
      if (last < row.size() && row[last] == '[') {
        while (++last < row.size() && !std::isalpha(static_cast<unsigned char>(row[last]))) {
        }
      }
      // Removes up to and including the final letter, or to the end of the row if the sequence is
      // cut off. The search then resumes at the same position, because the following text has
      // moved there.
      row.erase(escape, std::min(last + 1, row.size()) - escape);
    }
    if (row.ends_with('\r')) row.pop_back();  // CR LF ends a line too
    // Must come after the "\r" of a CR LF has been dropped, or every such row would be erased
    // whole.
    if (const size_t back = row.rfind('\r'); back != std::string::npos) row.erase(0, back + 1);
    if (end < output.size() || !row.empty()) rows.push_back(row);
    from = end + 1;
  }
  return rows;
}

// Returns -1 if ffprobe fails or prints no number, such as "N/A", on which std::stod throws.
double ProbeSeconds(const std::string& path) {
  const RunResult probe = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", ExactPathForm(path)});
  if (probe.exitCode != 0) return -1;
  try {
    return std::stod(Trim(probe.output));
  } catch (...) {
    return -1;
  }
}

// The exit code is not looked at: for an unreadable file the result is ffprobe's error text, which
// a comparison with a format name then shows.
std::string ProbeFormat(const std::string& path) {
  return Trim(RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                          "default=noprint_wrappers=1:nokey=1", ExactPathForm(path)})
                  .output);
}

std::string ProbeAudioCodec(const std::string& path) {
  return Trim(RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                          "-of", "default=noprint_wrappers=1:nokey=1", ExactPathForm(path)})
                  .output);
}

// Adds up one count per video stream; -1 means that ffprobe failed, 0 that it ran and found no
// video packets.
int ProbeVideoPackets(const std::string& path) {
  const RunResult probe =
      RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
                  "stream=nb_read_packets", "-of", "csv=p=0", ExactPathForm(path)});
  if (probe.exitCode != 0) return -1;
  int total = 0;
  for (const std::string& line : Lines(probe.output)) total += std::atoi(line.c_str());
  return total;
}

std::string ProbeStreams(const std::string& path) {
  const RunResult probe =
      RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,sample_rate",
                  "-of", "csv=p=0", ExactPathForm(path)});
  // Media streams only, without their type (ffprobe puts it second): an MP4 day file shows its
  // chapters as a data stream.
  std::string streams;
  for (const std::string& line : Lines(probe.output)) {
    // Without a comma, find gives npos and adding 1 wraps to 0, which is how such lines are
    // recognized and skipped below.
    const size_t type = line.find(',') + 1;
    const size_t typeEnd = line.find(',', type);
    if (type == 0 || line.compare(type, typeEnd - type, "data") == 0) continue;
    // Joins what stands before and after the type: "h264,video,1920,1080" becomes
    // "h264,1920,1080".
    streams += line.substr(0, type) + (typeEnd == std::string::npos ? "" : line.substr(typeEnd + 1)) + "\n";
  }
  return Trim(streams);
}

std::vector<RecordEntry> ProbeRecord(const std::string& path) {
  const RunResult probe = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                      "default=noprint_wrappers=1", ExactPathForm(path)});
  // A long record comes in pieces: SEQUELLE_RECORD, SEQUELLE_RECORD_2, ... (merge/record_transport.h).
  std::map<int, std::string> pieces;
  for (const std::string& line : Lines(probe.output)) {
    const std::string key = "TAG:SEQUELLE_RECORD";
    const size_t equals = line.find('=');
    if (!line.starts_with(key) || equals == std::string::npos) continue;
    const std::string suffix = line.substr(key.size(), equals - key.size());
    // The plain key is piece 1, and "_2" is read from behind its underscore as 2. Numeric keys
    // make the map put piece 10 after piece 9, where text order would not. The pieces are joined
    // before they are split into entries, so a cut may fall inside an entry.
    pieces[suffix.empty() ? 1 : std::atoi(suffix.c_str() + 1)] = line.substr(equals + 1);
  }
  std::string record;
  for (const auto& [number, piece] : pieces) record += piece;
  // "4/" and one entry per recording, joined by '/', its fields by one blank (an empty camera or
  // channel leaves two): offset size digest file held start camera channel name.
  std::vector<RecordEntry> entries;
  const size_t version = record.find('/');
  if (version == std::string::npos) return entries;
  std::istringstream in(record.substr(version + 1));
  for (std::string entry; std::getline(in, entry, '/');) {
    std::vector<std::string> fields;
    std::istringstream parts(entry);
    for (std::string field; std::getline(parts, field, ' ');) fields.push_back(field);
    // An empty camera still yields an empty field, so the count stays nine and the later fields
    // keep their places; entries with another count are passed over.
    if (fields.size() != 9) continue;
    RecordEntry read;
    read.size = std::atoll(fields[1].c_str());
    read.held = fields[4].empty() ? '?' : fields[4][0];
    read.start = fields[5];
    read.camera = fields[6];
    read.channel = fields[7];
    read.name = fields[8];
    entries.push_back(read);
  }
  return entries;
}

std::vector<std::string> ProbeWholeRecordings(const std::string& path) {
  std::vector<std::string> names;
  for (const RecordEntry& entry : ProbeRecord(path)) {
    if (entry.held == 'w') names.push_back(entry.name);
  }
  return names;
}

// An empty result means that the whole file decoded without a complaint. A failed run always gives
// a non-empty one, as it begins with "exit" and the code.
std::string DecodeErrors(const std::string& path) {
  const RunResult run = RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
  // The null output's own muxer complains about the audio timestamps at every join of AAC
  // parts (their priming); only what the decoders say counts here.
  std::string errors;
  for (const std::string& line : Lines(run.output)) {
    if (!line.starts_with("[null @")) errors += line + "\n";
  }
  return run.exitCode == 0 ? errors : "exit " + std::to_string(run.exitCode) + ": " + errors;
}

// Binary, so line ends come back unchanged; a file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(FsPath(path).parent_path());
  // The temporary stream closes at the end of this statement, so the contents are there for
  // another process as soon as the function returns.
  std::ofstream(FsPath(path), std::ios::binary | std::ios::trunc) << contents;
}

// Counts without overlap, because the search goes on behind each match: "aa" is in "aaaa" twice.
// `what` must not be empty.
int CountOccurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++count;
  return count;
}

// The script records each run and then becomes the real ffmpeg. A "-version" call leaves before
// that and is not counted. A run's number is one more than the ".args" files present, so runs
// count from 1. The first "-i" is the list, the second the record. The behaviour file is sourced
// in the same shell after the recording, so it can use RUN, LIST, RECORD and TARGET, or exit in
// ffmpeg's stead. The final exec names ffmpeg by its full path, as a search through PATH could
// find this script again.
FakeFfmpeg::FakeFfmpeg(const TempFolder& scratch, const std::string& behaviour)
    : bin_(scratch / "fakebin"), runs_(scratch / "fakeruns") {
  std::filesystem::create_directories(FsPath(runs_));
  // Under Wine the stand-in hands over the arguments and the list as the tool gave them
  // besides their host forms (tests/stand_in_win32.cpp).
  WriteProgram(bin_ + "/ffmpeg", R"(#!/usr/bin/env bash
if [[ $1 == -version ]]; then echo "ffmpeg version fake"; exit 0; fi
runs=')" + HostPath(runs_) + R"('
RUN=$(( $(ls "$runs" | grep -c '\.args$') + 1 ))
if [[ -n ${STAND_IN_ARGS:-} ]]; then cp -- "$STAND_IN_ARGS" "$runs/$RUN.args"; else printf '%s\n' "$@" > "$runs/$RUN.args"; fi
LIST=""; RECORD=""; prev=""
for a in "$@"; do
  if [[ $prev == -i ]]; then if [[ -z $LIST ]]; then LIST=$a; else RECORD=$a; fi; fi
  prev=$a
done
TARGET=${!#}
HOST_LIST=$LIST
LIST=${STAND_IN_CONCAT_LIST:-$LIST}
cp -- "$LIST" "$runs/$RUN.list"
if [[ -n $RECORD ]]; then cp -- "$RECORD" "$runs/$RUN.record"; fi
if [[ -f $runs/behaviour ]]; then source "$runs/behaviour"; fi
exec /usr/bin/ffmpeg "$@"
)");
  SetBehaviour(behaviour);
  path_.emplace("PATH", PathWithFirst(bin_));
}

// Read afresh at each start of the script, so a change applies from the next run on; an empty text
// lets runs go straight to the real ffmpeg.
void FakeFfmpeg::SetBehaviour(const std::string& behaviour) { WriteFile(PathIn(runs_, "behaviour"), behaviour); }

// Counts the same ".args" files from which the script takes its numbers, so the result is also the
// number of the latest run.
int FakeFfmpeg::Runs() const {
  int count = 0;
  for (const std::string& name : ListFolder(runs_)) count += name.ends_with(".args") ? 1 : 0;
  return count;
}

// One argument per line, with empty ones kept as empty strings; `run` counts from 1.
std::vector<std::string> FakeFfmpeg::Arguments(int run) const {
  std::vector<std::string> args;
  std::istringstream in(ReadFile(PathIn(runs_, std::to_string(run) + ".args")));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

std::string FakeFfmpeg::List(int run) const { return ReadFile(PathIn(runs_, std::to_string(run) + ".list")); }

// Empty for a run that had no second "-i", since the script then writes no ".record" file.
std::string FakeFfmpeg::Record(int run) const { return ReadFile(PathIn(runs_, std::to_string(run) + ".record")); }

}  // namespace sequelle::testing
