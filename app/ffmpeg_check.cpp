#include <fmt/format.h>

#include <cstdint>
#include <thread>

#include "join/join_worker.h"
#include "platform/process.h"

namespace sequelle {

namespace {

// What a failed start tells, in words: Windows ends a program whose DLLs cannot be loaded
// before it runs, with a status that names the cause.
std::string WhyItEnded(ExitCode code) {
  switch (static_cast<std::uint32_t>(code)) {
    case 0xC0000135u:
      return "退出码 0xC0000135：找不到它需要的 DLL";
    case 0xC0000139u:
      return "退出码 0xC0000139：它需要的 DLL 版本不对";
    case 0xC000007Bu:
      return "退出码 0xC000007B：它或它需要的 DLL 不是 64 位程序或已损坏";
    case 0xC0000142u:
      return "退出码 0xC0000142：它需要的 DLL 无法初始化";
    default:
      return fmt::format("退出码 {}", code);
  }
}

}  // namespace

std::future<FfmpegCheck> JoinWorker::CheckFfmpegAsync() {
  return std::async(std::launch::async, [] {
    FfmpegCheck check;
    const std::optional<std::string> program = FindProgram(FfmpegCmd());
    if (!program) return check;
    check.program = *program;
    // Like every ffmpeg the tool starts, it reads nothing from the user's terminal.
    Result<ChildProcess> started =
        ChildProcess::Start({*program, "-version"}, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
    if (!started) {
      check.why = "无法启动：" + started.error().text;
      return check;
    }
    ChildProcess& child = started.value();
    // Only the exit code counts. Both streams are drained at the same time, so a program that
    // writes much to the one not being read cannot block on a full pipe.
    {
      std::jthread errorReader([&] { ReadToEnd(child.StderrReader()); });
      ReadToEnd(child.StdoutReader());
    }
    const ExitCode code = child.Wait();
    check.works = code == 0;
    if (!check.works) check.why = WhyItEnded(code);
    return check;
  });
}

}  // namespace sequelle
