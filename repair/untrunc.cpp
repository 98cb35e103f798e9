/*
 * Picks one reference file for the run and starts untrunc with it to rebuild a damaged segment.
 * The choice is shared static state: OnAtomMoovNotFound and LogSucceedCombine fill it only while
 * it is unset or empty, and TryUntruncVideoFileAsync gives up without it. Nothing here locks that
 * state, so calls from several threads would race.
 */
#include "repair/untrunc.h"

#include <stdexcept>

#include "helpers/extensions.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace sequelle {

std::optional<std::string> Untrunc::UntruncPath;
std::optional<std::string> Untrunc::ReferenceFile;

namespace {

bool IsReferenceSet() { return Untrunc::ReferenceFile && !Untrunc::ReferenceFile->empty(); }

}  // namespace

void Untrunc::OnAtomMoovNotFound(const std::vector<std::string>& files, const std::string& file, Console& console) {
  if (IsReferenceSet()) return;
  const int index = TobrenArrayExtension::FindIndex<std::string>(
      &files, [&](const std::string& path) { return SamePath(path, file); });
  // The file just before the damaged one is preferred: in {a, b, c}, damaged c (index 2) takes b.
  // Damaged a (index 0) has none before it and falls through to files[1], also b.
  if (index >= 1) {
    ReferenceFile = files[static_cast<size_t>(index) - 1];
    return;
  }
  if (files.size() == 1) {
    console.WriteLine("警告：错误文件是唯一文件，无法修复，请尝试手动修复");
    return;
  }
  if (files.size() < 2) return;  // callers never pass an empty list
  console.WriteLine("警告：错误文件是第一个文件，尝试使用第二个文件作为参考文件，如果连续错误可能无法修复");
  ReferenceFile = files[1];
}

void Untrunc::LogSucceedCombine(const std::vector<std::string>& files) {
  if (IsReferenceSet() || files.empty()) return;
  ReferenceFile = files.back();
}

bool Untrunc::IsReferencedByUntrunc(const std::string& file) {
  // Byte for byte: on this platform a.mp4 and A.mp4 are two recordings.
  return IsReferenceSet() && SamePath(file, *ReferenceFile);
}

RepairResult Untrunc::TryUntruncVideoFileAsync(const std::string& file, Console& console) {
  // Also guards the dereferences of ReferenceFile below.
  if (!IsReferenceSet()) return {std::nullopt, "无可参考的修复视频，请手动修复"};
  const std::string repaired = RepairedCopyOf(file);
  console.WriteLine("提示：正在尝试自动修复视频文件，错误文件：" + file + "，参考文件：" + *ReferenceFile +
                    "，修复后文件：" + repaired);
  // Separate arguments: no quoting, whatever the paths hold.
  Result<ChildProcess> started = ChildProcess::Start({UntruncPath.value_or("untrunc"), "-dst", ExactPathForm(repaired),
                                                      ExactPathForm(*ReferenceFile), ExactPathForm(file)},
                                                     {ChildInput::kInherit, ChildOutput::kInherit, "", {}});
  if (!started) throw std::runtime_error("无法启动 untrunc：" + started.error().text);
  const ExitCode exitCode = started.value().Wait();
  if (exitCode != 0) return {std::string(), "修复进程意外退出，退出码=" + std::to_string(exitCode)};
  // Exit code 0 alone does not count as a repair: the copy must also have a readable length above
  // 0.
  const std::optional<std::int64_t> length = FileLength(repaired);
  if (length && *length > 0) return {repaired, std::nullopt};
  return {std::nullopt, "目标文件不存在，修复失败"};
}

}  // namespace sequelle
