#include "app/program.h"

#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <string_view>

#include "app/quiet_console.h"
#include "app/show.h"
#include "media/media_probe.h"
#include "merge/interruption.h"
#include "platform/fs.h"
#include "platform/local_zone.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// A year: far more than any recorder pauses, far less than the nanoseconds of a file time hold.
// (--gap takes the same bound: no pause of a day or month file is longer.)
constexpr std::int64_t kMaxSettleSeconds = 366LL * 24 * 3600;

// The days of --prune-old: a whole number from 0 (every old copy a day file holds whole) to a
// century; nothing for anything else.
std::optional<int> ReadPruneAge(const std::string& value) {
  int days = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || days < 0 || days > 36'500) {
    return std::nullopt;
  }
  return days;
}

// The most days merged side by side: each is an ffmpeg copying at the speed of its disk.
constexpr std::int64_t kMaxJobs = 64;

// A whole number of seconds from 0 to `most`; nothing for anything else.
std::optional<std::int64_t> ReadSeconds(const std::string& value, std::int64_t most) {
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || seconds < 0 || seconds > most) {
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

std::string BuildBanner() {
  const std::string separator(1, kDirectorySeparator);
  const std::string dayTemplate = "yyyy-MM" + separator + "dd";
  const std::array<std::string, 28> lines = {
      "Sequelle by Tobren build20240718",
      std::string(28, '='),
      "可用选项：",
      "  -o\t<路径>\t指定输出目录; 如果不指定，将默认输出当前运行目录下",
      "  -d\t\t指定合并后删除源文件，如果不指定此选项，则会修改源文件名（防止重复合并）",
      "  -f\t<格式>\t输出文件名格式，不包含扩展名，支持 yyyy、MM、dd占位符，如 \"" + dayTemplate + "\"",
      "  \t\t（{camera} 为摄像头的文件夹名，{channel} 为文件名中的通道号，多个摄像头或通道各自合并成文件，如 \"{camera}" +
          separator + dayTemplate + "\"）",
      "  -t\t<类型>\t输出文件类型，可选 mkv 或 mp4，默认为 mkv，建议使用 mkv",
      "  -gm\t\t按月合并（默认为按日合并）",
      "  -v\t\t详细进度信息输出",
      "  -ie\t\t尝试跳过无法合并的文件继续合并",
      "  -fix\t\t遇到错误媒体文件尝试修复（当前只支持修复 moov atom not found 类型错误文件）",
      "  -n\t\t试运行：只显示将要进行的合并和对源文件的处理，不改动任何文件",
      "  -q\t\t安静：不显示此说明和进度，只显示各天的标题和结果、警告、错误和总结（适合定时任务）",
      "  -j\t<数量>\t同时合并几天，默认 1（一天接一天）；大于 1 时每天的输出在这一天完成时整段显示",
      "  --settle\t<秒>\t不完整的文件（没有索引、数据不全、分段写入）在多少秒内没有改动才视为录制结束，默认 300",
      "  --name-pattern\t<正则>\t自定义文件名格式：带命名分组 yyyy、MM、dd（必需）和 HH、mm、ss、camera、channel 的正则表达式",
      "  --zone\t<时区>\t摄像头所在的时区（IANA 名称，如 Asia/Shanghai、Etc/GMT-8），用于以秒数命名的文件，默认为本机的时区",
      "  --prune-old\t<天数>\t删除输入文件夹中修改时间早于该天数的 .old "
      "文件，只删除完好的合并文件的记录中完整包含、文件名、大小和摘要都相同的录像；默认不删除",
      "  \t\t（例如 --prune-old 30；与 -n 一起只显示将删除的文件）",
      "  --show\t<文件>…\t查看合并文件中的录像、录像缺口和文件是否完整（不改动文件，不需要 ffmpeg）",
      "  --gap\t<秒>\t录像之间的间隔超过多少秒算作缺口（--show 和每天合并后显示），默认 60",
      "  -h\t\t显示此说明后退出（或 --help；--version 显示版本）",
      "",
      "注意：",
      "  - 按月合并模式下，默认输出文件名模板为 【yyyy-MM】，可以使用 -f 选项覆盖",
      "  - 按月合并时，每次追加都会重写整个月的文件，磁盘上需要有与它同样大小的空闲空间（再加上新的视频）",
      "  - 按日合并模式下，默认输出文件名模板为 【" + dayTemplate + "】，可以使用 -f 选项覆盖",
  };
  std::string banner;
  for (const std::string& line : lines) {
    banner += line;
    banner += kCrLf;
  }
  return banner;
}

ArgumentsResult ReadArguments(const std::vector<std::string>& args, JoinWorker& worker) {
  ArgumentsResult result;
  const auto stop = [&](ArgumentsRead outcome, const std::string& option) {
    result.outcome = outcome;
    result.option = option;
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-d") {
      worker.DeleteSource = true;
    } else if (arg == "-gm") {
      worker.GroupByMonth = true;
    } else if (arg == "-v") {
      worker.Verbose = true;
    } else if (arg == "-ie") {
      worker.IgnoreError = true;
    } else if (arg == "-fix") {
      worker.AutoFix = true;
    } else if (arg == "-n") {
      worker.DryRun = true;
    } else if (arg == "-q") {
      result.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      result.help = true;
    } else if (arg == "--version") {
      result.version = true;
    } else if (arg == "--settle") {
      if (i + 1 >= args.size()) return stop(ArgumentsRead::kMissingValue, arg);
      const std::optional<std::int64_t> seconds = ReadSeconds(args[++i], kMaxSettleSeconds);
      if (!seconds) return stop(ArgumentsRead::kBadSettle, arg);
      worker.SettleAge = std::chrono::seconds(*seconds);
    } else if (arg == "--show") {
      result.show = true;
    } else if (arg == "--gap") {
      if (i + 1 >= args.size()) return stop(ArgumentsRead::kMissingValue, arg);
      const std::optional<std::int64_t> seconds = ReadSeconds(args[++i], kMaxSettleSeconds);
      if (!seconds) return stop(ArgumentsRead::kBadGap, arg);
      worker.GapLongerThan = std::chrono::seconds(*seconds);
    } else if (arg == "--name-pattern") {
      if (i + 1 >= args.size()) return stop(ArgumentsRead::kMissingValue, arg);
      Result<NamePattern> pattern = NamePattern::Make(args[++i]);
      if (!pattern) {
        result.reason = pattern.error().text;
        return stop(ArgumentsRead::kBadNamePattern, arg);
      }
      worker.OwnNamePattern = std::move(pattern).value();
    } else if (arg == "--zone") {
      if (i + 1 >= args.size()) return stop(ArgumentsRead::kMissingValue, arg);
      // The cameras' zone: names are dated, and day files stamped, on their wall clock.
      if (const Result<void> used = UseZone(args[++i]); !used) {
        result.reason = args[i] + "：" + used.error().text;
        return stop(ArgumentsRead::kBadZone, arg);
      }
    } else if (arg == "-j") {
      if (i + 1 >= args.size()) return stop(ArgumentsRead::kMissingValue, arg);
      const std::optional<std::int64_t> jobs = ReadSeconds(args[++i], kMaxJobs);
      if (!jobs || *jobs < 1) return stop(ArgumentsRead::kBadJobs, arg);
      worker.Jobs = static_cast<int>(*jobs);
    } else if (arg == "--prune-old") {
      if (i + 1 >= args.size()) return stop(ArgumentsRead::kMissingValue, arg);
      const std::optional<int> days = ReadPruneAge(args[++i]);
      if (!days) return stop(ArgumentsRead::kBadPruneAge, arg);
      worker.PruneOldDays = days;
    } else if (arg == "-o" || arg == "-f" || arg == "-t") {
      if (i + 1 >= args.size()) return stop(ArgumentsRead::kMissingValue, arg);
      const std::string& value = args[++i];
      if (arg == "-o") {
        worker.OutputDirectory = value;
      } else if (arg == "-f") {
        worker.OutputNameFormat = value;
      } else if (value == "mkv" || value == "mp4") {
        worker.OutputType = value;
      } else {
        return stop(ArgumentsRead::kBadType, arg);
      }
    } else if (arg.starts_with("-") && InspectPath(arg).kind == PathKind::kMissing) {
      // --dry-run, -D: taken for a folder that is not there, a typo would run for real.
      if (result.option.empty()) result.option = arg;
    } else {
      worker.InputPaths.push_back(arg);
    }
  }
  if (worker.OutputDirectory.find_first_of("\r\n") != std::string::npos) return stop(ArgumentsRead::kLineBreak, "-o");
  if (worker.OutputNameFormat.find_first_of("\r\n") != std::string::npos) return stop(ArgumentsRead::kLineBreak, "-f");
  if (!result.option.empty()) result.outcome = ArgumentsRead::kUnknownOption;
  if (result.outcome == ArgumentsRead::kOk && result.show && worker.InputPaths.empty()) {
    return stop(ArgumentsRead::kNothingToShow, "--show");
  }
  return result;
}

int Program::Main(const std::vector<std::string>& args, Console& terminal) {
  // Everything but the version line and the help goes through `console`, which -q makes quiet.
  QuietConsole console(terminal);
  // The worker's console holds what the plan says until the checks have passed: a run without
  // ffmpeg says only that.
  HeldConsole workerConsole(console);
  JoinWorker worker(workerConsole);
  try {
    const ArgumentsResult read = ReadArguments(args, worker);
    if (read.version) {
      terminal.WriteLine(std::string("sequelle ") + SEQUELLE_VERSION);
      return kSuccess;
    }
    if (!read.quiet || read.help) terminal.WriteLine(BuildBanner());
    if (read.help) return kSuccess;
    if (read.quiet) console.MakeQuiet();
    if (read.outcome == ArgumentsRead::kUnknownOption) {
      console.WriteLine("错误：没有 " + read.option + " 这个选项，也没有叫这个名字的文件或文件夹。可用的选项见 -h。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kBadType) {
      console.WriteLine("错误： -t 指定的格式需要为 mp4 或 mkv 其中之一。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kMissingValue) {
      console.WriteLine("错误： " + read.option + " 选项后面需要指定一个值。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kBadSettle) {
      console.WriteLine("错误： --settle 选项的值需要是一个以秒计的非负整数，例如 --settle 300。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kBadNamePattern) {
      console.WriteLine("错误： --name-pattern 选项的值无法使用：" + read.reason);
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kBadZone) {
      console.WriteLine("错误： --zone 选项的值无法使用：" + read.reason);
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kBadJobs) {
      console.WriteLine("错误： -j 选项的值需要是 1 到 " + std::to_string(kMaxJobs) + " 之间的整数，例如 -j 2。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kBadPruneAge) {
      console.WriteLine("错误： --prune-old 选项的值需要是一个以天计的非负整数，例如 --prune-old 30。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kLineBreak) {
      console.WriteLine("错误： " + read.option + " 选项的值中含有换行符或回车符，无法使用。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kBadGap) {
      console.WriteLine("错误： --gap 选项的值需要是一个以秒计的非负整数，例如 --gap 60。");
      return kUsageError;
    }
    if (read.outcome == ArgumentsRead::kNothingToShow) {
      console.WriteLine("错误： --show 选项后面需要指定要查看的合并文件。");
      return kUsageError;
    }
    // Reading a day file takes the media libraries alone, loaded in-process: a look at a share's
    // files needs no ffmpeg, and must not wait for its check. What it shows is the answer, so -q
    // keeps all of it.
    if (read.show) return ShowDayFiles(worker.InputPaths, worker.GapLongerThan, terminal) ? kSuccess : kFailure;
    // However the run ends (ffmpeg missing, an interrupt), the libraries' load started below has
    // ended before the program does.
    struct PreloadEnds {
      ~PreloadEnds() { FinishPreloadingMediaLibraries(); }
    } preloadEnds;
    // The ffmpeg check takes as long as ffmpeg takes to load, time in which libavformat loads
    // and the segments are found and read ahead. Nothing of it changes a file.
    std::vector<SegmentGroup> plan;
    std::exception_ptr planFailure;  // shown where the plan would have been made
    FfmpegCheck ffmpeg;
    {
      // ffmpeg first: it takes longest to load, and the libraries' load competes with it.
      std::future<FfmpegCheck> ffmpegCheck = worker.CheckFfmpegAsync();
      PreloadMediaLibraries();
      try {
        plan = worker.BuildPlan();
        worker.ProbeAhead(plan,
                          [&] { return ffmpegCheck.wait_for(std::chrono::seconds(0)) != std::future_status::ready; });
      } catch (...) {
        planFailure = std::current_exception();
      }
      ffmpeg = ffmpegCheck.get();
    }
    StopIfInterrupted(console);
    if (!ffmpeg.works && ffmpeg.program.empty()) {
      console.WriteLine("错误：未检测到 ffempg。本程序依赖ffmpeg。请确保相关软件包已安装，或当前目录下存在 " +
                        JoinWorker::FfmpegCmd() + " 且可正常执行。");
      return kFailure;
    }
    if (!ffmpeg.works) {
      // Found, and not working: saying it is missing would send the user looking for it.
      console.WriteLine("错误：找到了 " + ffmpeg.program + "，但它无法正常运行（" + ffmpeg.why +
                        "）。本程序依赖ffmpeg：请换用一个可以运行的 ffmpeg，或补全它需要的文件（例如它旁边的 DLL）。");
      return kFailure;
    }
    // Nothing is retired unchecked: without the libraries that read a file's streams and
    // duration, no merged file can be held against what went into it.
    if (const Result<void> media = MediaLibrariesReady(); !media) {
      console.WriteLine("错误：无法加载读取视频文件所需的库，无法校验合并结果，本次不合并任何文件：" + media.error().text);
      return kFailure;
    }
    // A dry run changes nothing on disk, so it fetches no repair tool either.
    const bool untruncReady = !worker.AutoFix || worker.DryRun || Untrunc::EnsureUntruncOkAsync(console);
    StopIfInterrupted(console);
    if (!untruncReady) {
      console.WriteLine(
          "错误：未检测到 untrunc。修复功能依赖 untrunc。请确保相关软件包已安装，或当前目录下存在 untrunc "
          "且可正常执行。");
      return kFailure;
    }
    workerConsole.Release();
    if (planFailure) std::rethrow_exception(planFailure);
    worker.JoinAsync(plan);
    StopIfInterrupted(console);
    return worker.Report().Failed() ? kFailure : kSuccess;
  } catch (const EndOfRun& end) {
    return end.exitStatus;
  } catch (const std::exception& failure) {
    console.WriteLine(std::string("错误：") + failure.what());
    return kFailure;
  }
}

}  // namespace sequelle
