// The planning phase (discovery, dating, grouping, sorting) over a generated tree of 110,000
// empty files in 100 folders: 103,300 match "*.mp4", 100,000 of them carry a date.
//
//   sequelle_bench [--tree DIR] [benchmark flags]   time the plan (the tree is made once)
//   sequelle_bench --tree DIR --plan-memory         peak memory of one plan, in a child process
//   sequelle_bench --probe DIR MERGED               what probing DIR and checking MERGED cost
//   sequelle_bench --writers N                      what looking for writers of N sources costs
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "join/join_worker.h"
#include "media/media_probe.h"
#include "merge/verify.h"
#include "platform/console.h"
#include "platform/open_files.h"

namespace {

std::string treeFolder = "/tmp/sequelle-bench/tree";

class NullConsole final : public sequelle::Console {
 public:
  void Write(std::string_view) override {}
};

void Touch(const std::string& path) {
  const int handle = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (handle >= 0) ::close(handle);
}

// 100 folders of 1,100 files: 1,000 dated segments, 33 undated .mp4 files, 67 other files.
void MakeTree(const std::string& root) {
  const std::string done = root + "/.complete";
  struct stat info {};
  if (::stat(done.c_str(), &info) == 0) return;
  std::filesystem::create_directories(root);
  for (int folder = 0; folder < 100; ++folder) {
    const std::string dir = fmt::format("{}/cam{:03}", root, folder);
    ::mkdir(dir.c_str(), 0755);
    for (int i = 0; i < 1000; ++i) {
      const int minute = folder * 1000 + i;  // spread over about 70 days
      const int day = 1 + minute / 1440 % 28;
      const int month = 1 + minute / (1440 * 28);
      Touch(fmt::format("{}/01_2024{:02}{:02}{:02}{:02}00_2024{:02}{:02}{:02}{:02}59.mp4", dir, month, day,
                        minute / 60 % 24, minute % 60, month, day, minute / 60 % 24, minute % 60));
    }
    for (int i = 0; i < 33; ++i) Touch(fmt::format("{}/IMG_{:04}.MP4", dir, i));
    for (int i = 0; i < 67; ++i) Touch(fmt::format("{}/snapshot_{:04}.jpg", dir, i));
  }
  Touch(done);
}

std::size_t PlanOnce() {
  NullConsole console;
  sequelle::JoinWorker worker(console);
  worker.InputPaths.push_back(treeFolder);
  worker.OutputDirectory = "/tmp/sequelle-bench/out";
  return worker.BuildPlan().size();
}

void BM_Plan(benchmark::State& state) {
  MakeTree(treeFolder);
  for (auto _ : state) benchmark::DoNotOptimize(PlanOnce());
}
BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int PlanMemory() {
  MakeTree(treeFolder);
  const pid_t child = ::fork();
  if (child == 0) _exit(PlanOnce() > 0 ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  std::cout << fmt::format("plan peak memory: {:.1f} MiB (groups found: {})\n", usage.ru_maxrss / 1024.0,
                           WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "yes" : "no");
  return 0;
}

// What probing and checking cost on their own: loading libavformat, probing every file of
// `folder`, and checking `merged` (a merge of that folder) against them.
int ProbeCost(const std::string& folder, const std::string& merged) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); };
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".mp4") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) return 1;
  auto started = Clock::now();
  sequelle::PreloadMediaLibraries();
  if (!sequelle::ProbeMedia(files.front())) return 1;  // waits for the libraries
  const double load = ms(Clock::now() - started);
  sequelle::MediaCatalog catalog;
  started = Clock::now();
  catalog.ProbeAll(files);  // as the tool does before a day is merged
  for (const std::string& file : files) {
    if (!catalog.Probe(file)) return 1;
  }
  const double probe = ms(Clock::now() - started);
  started = Clock::now();
  const std::optional<sequelle::MergeFlaw> mismatch =
      sequelle::CheckMergedFile(merged, files, sequelle::AudioHandling::kCopy, catalog);
  const double check = ms(Clock::now() - started);
  std::printf(
      "probing and checking: loading the libraries and probing one file %.1f ms; probing %zu files %.1f ms "
      "(%.3f ms each); checking the merged file %.1f ms%s\n",
      load, files.size(), probe, probe / static_cast<double>(files.size()), check,
      mismatch ? (" -- MISMATCH: " + mismatch->text).c_str() : "");
  return mismatch ? 1 : 0;
}

// What the look for programs that hold sources open for writing costs, for `count` sources (empty
// files made once): one look over every process's descriptors, however many sources there are.
int WriterScanCost(int count) {
  using Clock = std::chrono::steady_clock;
  const std::string folder = fmt::format("/tmp/sequelle-bench/writers-{}", count);
  if (!std::filesystem::exists(folder + "/.complete")) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) Touch(fmt::format("{}/{:06}.mp4", folder, i));
    Touch(folder + "/.complete");
  }
  std::vector<sequelle::OpenFileQuery> queries;
  for (int i = 0; i < count; ++i) {
    std::string path = fmt::format("{}/{:06}.mp4", folder, i);
    queries.push_back({path, sequelle::InspectPath(path).identity});
  }
  std::vector<double> times;
  for (int round = 0; round < 7; ++round) {
    const auto started = Clock::now();
    const auto writers = sequelle::FindWriters(queries);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (writers.size() != queries.size()) return 1;
  }
  std::sort(times.begin(), times.end());
  std::cout << fmt::format("looking for writers of {} sources: {:.2f} ms (median of 7)\n", count, times[3]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  std::string probeFolder;
  std::string mergedFile;
  int kept = 1;
  int writers = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tree") == 0 && i + 1 < argc) {
      treeFolder = argv[++i];
    } else if (std::strcmp(argv[i], "--plan-memory") == 0) {
      memory = true;
    } else if (std::strcmp(argv[i], "--writers") == 0 && i + 1 < argc) {
      writers = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--probe") == 0 && i + 2 < argc) {
      probeFolder = argv[++i];
      mergedFile = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (memory) return PlanMemory();
  if (writers > 0) return WriterScanCost(writers);
  if (!probeFolder.empty()) return ProbeCost(probeFolder, mergedFile);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
