// Shared pieces of the tests that run real programs: temporary folders kept on failure, the
// fixture script, the built binary, ffprobe, and a scriptable stand-in for ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sequelle::testing {

// A fresh folder under the temporary folder; removed at the end unless the test failed (then
// its path is printed).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the rest of the test and restores it afterwards.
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

struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program (argv[0] looked up as the tool does) in `folder` ("" for the current one).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& folder = "");
// Runs the built sequelle.
RunResult RunTool(const std::vector<std::string>& args, const std::string& folder = "");

bool HaveProgram(const std::string& name);
// Makes segments of `kind` with the fixture script; returns their paths.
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
// What decoding the whole file reports ("" for a file that decodes cleanly).
std::string DecodeErrors(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents, bool executable = false);
bool Exists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);  // names, sorted
int CountOccurrences(const std::string& text, const std::string& what);

bool HaveFfmpegAndFfprobe();

// A scratch folder with rec/ for the recordings and out/ for the merged files.
class RecordingsTest : public ::testing::Test {
 protected:
  std::string Rec() const { return scratch_ / "rec"; }
  std::string Out() const { return scratch_ / "out"; }
  // Runs the tool as "-o out ARGS... rec".
  RunResult Tool(std::vector<std::string> args) const;
  // A stand-in segment in rec/ for the scripted ffmpeg: a text file under the date-form name of
  // `start` (yyyyMMddHHmmss); returns its path.
  std::string TextSegment(const std::string& start) const;

  TempFolder scratch_;
};

// Puts a scriptable ffmpeg first on PATH for the rest of the test. Each merge run logs its
// arguments (one a line) to runs/N.args, its concat list to runs/N.list and its record (the
// ffmetadata input) to runs/N.record. What a merge does is the bash snippet in `behaviour`
// (default: write the list into the target, exit 0); it sees $LIST, $RECORD, $TARGET and $RUN.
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
