#include "tests/support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace sequelle::testing {
namespace {

std::string FixtureScript() { return std::string(SEQUELLE_SOURCE_DIR) + "/tests/fixtures/make-segments"; }

std::string Drain(PipeReader& reader) {
  std::string text;
  std::array<char, 8192> buffer{};
  for (;;) {
    Result<size_t> read = reader.Read(buffer.data(), buffer.size());
    if (!read || read.value() == 0) break;
    text.append(buffer.data(), read.value());
  }
  return text;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sequelle-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept test folder: " << path_ << "\n";
    return;
  }
  std::error_code ignored;
  // Folders a test made unreadable must be opened again first.
  RunProgram({"chmod", "-R", "u+rwx", path_});
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name.c_str())) old_ = old;
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& folder) {
  Result<ChildProcess> started = ChildProcess::Start(argv, {ChildInput::kNullDevice, ChildOutput::kPipes, folder, {}});
  RunResult result;
  if (!started) {
    result.output = started.error().text;
    return result;
  }
  ChildProcess& child = started.value();
  std::string errors;
  {
    std::jthread errReader([&] { errors = Drain(child.StderrReader()); });
    result.output = Drain(child.StdoutReader());
  }
  result.output += errors;
  result.exitCode = child.Wait();
  return result;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> argv{SEQUELLE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, folder);
}

bool HaveProgram(const std::string& name) { return FindProgram(name).has_value(); }

bool HaveFfmpegAndFfprobe() { return HaveProgram("ffmpeg") && HaveProgram("ffprobe"); }

RunResult RecordingsTest::Tool(std::vector<std::string> args) const {
  args.insert(args.begin(), {"-o", Out()});
  args.push_back(Rec());
  return RunTool(args);
}

std::string RecordingsTest::TextSegment(const std::string& start) const {
  const std::string path = Rec() + "/" + DateName(start);
  WriteFile(path, "segment " + start);
  return path;
}

std::vector<std::string> MakeSegments(const std::string& folder, const std::string& kind,
                                      const std::vector<std::string>& names, double seconds) {
  // Encoded media is cached between calls and tests: each kind is made once.
  ScopedEnv cache("MAKE_SEGMENTS_CACHE", (std::filesystem::temp_directory_path() / "sequelle-segment-cache").string());
  std::vector<std::string> argv{FixtureScript(), "-d", std::to_string(seconds), folder, kind};
  argv.insert(argv.end(), names.begin(), names.end());
  const RunResult made = RunProgram(argv);
  if (made.exitCode != 0) throw std::runtime_error("make-segments failed: " + made.output);
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(folder + "/" + name);
  return paths;
}

std::string DateName(const std::string& start) {
  const RunResult made = RunProgram({FixtureScript(), "name", "date", start});
  return Trim(made.output);
}

double ProbeSeconds(const std::string& path) {
  const RunResult probe = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", path});
  if (probe.exitCode != 0) return -1;
  try {
    return std::stod(Trim(probe.output));
  } catch (...) {
    return -1;
  }
}

std::string ProbeFormat(const std::string& path) {
  return Trim(RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                          "default=noprint_wrappers=1:nokey=1", path})
                  .output);
}

std::string ProbeAudioCodec(const std::string& path) {
  return Trim(RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                          "-of", "default=noprint_wrappers=1:nokey=1", path})
                  .output);
}

int ProbeVideoPackets(const std::string& path) {
  const RunResult probe = RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                                      "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
  if (probe.exitCode != 0) return -1;
  int total = 0;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) total += std::atoi(line.c_str());
  return total;
}

std::string ProbeStreams(const std::string& path) {
  const RunResult probe = RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_type,codec_name,width,height,sample_rate", "-of", "csv=p=0", path});
  // Media streams only, without their type (ffprobe puts it second): an MP4 day file shows its
  // chapters as a data stream.
  std::string streams;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t type = line.find(',') + 1;
    const size_t typeEnd = line.find(',', type);
    if (type == 0 || line.compare(type, typeEnd - type, "data") == 0) continue;
    streams += line.substr(0, type) + (typeEnd == std::string::npos ? "" : line.substr(typeEnd + 1)) + "\n";
  }
  return Trim(streams);
}

std::string DecodeErrors(const std::string& path) {
  const RunResult run = RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
  // The null output's own muxer complains about the audio timestamps at every join of AAC
  // parts (their priming); only what the decoders say counts here.
  std::string errors;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("[null @")) errors += line + "\n";
  }
  return run.exitCode == 0 ? errors : "exit " + std::to_string(run.exitCode) + ": " + errors;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& contents, bool executable) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  if (executable) ::chmod(path.c_str(), 0755);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int CountOccurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++count;
  return count;
}

FakeFfmpeg::FakeFfmpeg(const TempFolder& scratch, const std::string& behaviour)
    : bin_(scratch / "fakebin"), runs_(scratch / "fakeruns") {
  std::filesystem::create_directories(runs_);
  WriteFile(bin_ + "/ffmpeg", R"(#!/usr/bin/env bash
if [[ $1 == -version ]]; then echo "ffmpeg version fake"; exit 0; fi
runs=)" + runs_ + R"(
RUN=$(( $(ls "$runs" | grep -c '\.args$') + 1 ))
printf '%s\n' "$@" > "$runs/$RUN.args"
LIST=""; RECORD=""; prev=""
for a in "$@"; do
  if [[ $prev == -i ]]; then if [[ -z $LIST ]]; then LIST=$a; else RECORD=$a; fi; fi
  prev=$a
done
TARGET=${!#}
cp -- "$LIST" "$runs/$RUN.list"
if [[ -n $RECORD ]]; then cp -- "$RECORD" "$runs/$RUN.record"; fi
if [[ -f $runs/behaviour ]]; then source "$runs/behaviour"; fi
cat -- "$LIST" > "$TARGET"
exit 0
)",
            true);
  SetBehaviour(behaviour);
  const char* path = std::getenv("PATH");
  path_.emplace("PATH", bin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
}

void FakeFfmpeg::SetBehaviour(const std::string& behaviour) { WriteFile(runs_ + "/behaviour", behaviour); }

int FakeFfmpeg::Runs() const {
  int count = 0;
  for (const std::string& name : ListFolder(runs_)) count += name.ends_with(".args") ? 1 : 0;
  return count;
}

std::vector<std::string> FakeFfmpeg::Arguments(int run) const {
  std::vector<std::string> args;
  std::istringstream in(ReadFile(runs_ + "/" + std::to_string(run) + ".args"));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

std::string FakeFfmpeg::List(int run) const { return ReadFile(runs_ + "/" + std::to_string(run) + ".list"); }

std::string FakeFfmpeg::Record(int run) const { return ReadFile(runs_ + "/" + std::to_string(run) + ".record"); }

}  // namespace sequelle::testing
