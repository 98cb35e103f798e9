#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "app/join_worker.h"
#include "helpers/text.h"
#include "platform/fs.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

// A file operation the run cannot go on without: it ends the run with an error line.
void Require(const Result<void>& done, const std::string& what) {
  if (!done) throw std::runtime_error(what + "：" + done.error().text);
}

}  // namespace

void JoinWorker::JoinAsync() {
  const std::vector<SegmentGroup> plan = BuildPlan();
  if (plan.empty()) return;
  for (const SegmentGroup& group : plan) MergeGroup(group);
  CleanUpPendingFile(true);
}

void JoinWorker::MergeGroup(const SegmentGroup& group) {
  StopIfInterrupted();
  const std::string target = JoinPath(OutputDirectory, GetTargetPathName(group.key));
  const std::string temporary = target + ".tmp";
  const std::string swap = temporary + ".swp";
  console_.WriteLine("=> 初次合并，目标路径：" + target);
  console_.WriteLine(fmt::format("=> 包含 {} 视频：", group.list.size()));
  for (size_t i = 0; i < group.list.size(); ++i) {
    console_.WriteLine(fmt::format("  [{:05d}] {}", i + 1, group.list[i]));
  }
  if (const Result<void> made = CreateDirectories(ParentPath(target)); !made) {
    console_.WriteLine(fmt::format("{} => 创建文件夹失败：{}", group.key, made.error().text));
    return;
  }
  std::vector<std::string> files;
  files.reserve(group.list.size());
  for (const std::string& path : group.list) files.push_back(GetFullPath(path));

  CombineResult merged;
  try {
    merged = CombineAsync(files, temporary, true);
  } catch (const EndOfRun& end) {
    if (end.interrupted && FileExists(temporary)) (void)DeleteFile(temporary);
    throw;
  }
  if (!merged.succeeded) {
    console_.WriteLine("- 合并失败！");
    if (FileExists(temporary)) Require(DeleteFile(temporary), "无法删除临时文件 " + temporary);
    CleanUpPendingFile(false);
    return;
  }

  if (AutoFix) Untrunc::LogSucceedCombine(files);
  console_.WriteLine("- 合并成功！");
  if (!FileExists(target)) {
    Require(MoveNoReplace(temporary, target), "无法将 " + temporary + " 移动到 " + target);
  } else {
    console_.WriteLine("- 已存在原始合并文件，二次合并！");
    CombineResult appended;
    try {
      appended = CombineAsync({target, temporary}, swap, false);
    } catch (const EndOfRun& end) {
      if (end.interrupted) {
        if (FileExists(swap)) (void)DeleteFile(swap);
        if (FileExists(temporary)) (void)DeleteFile(temporary);
      }
      throw;
    }
    // A second merge that left out the old target (or the new part) would replace the day by
    // a part of it: that counts as failed, and the old target stays as it is.
    if (!appended.succeeded || !appended.leftOut.empty()) {
      if (appended.succeeded && FileExists(swap)) (void)DeleteFile(swap);
      console_.WriteLine("- 二次合并失败！");
      return;
    }
    console_.WriteLine("- 二次合并完成！");
    // One rename puts the joined file in the old target's place: at no moment is the day's
    // recording only in the swap file.
    Require(ReplaceFile(swap, target), "无法将 " + swap + " 移动到 " + target);
    Require(DeleteFile(temporary), "无法删除临时文件 " + temporary);
  }

  if (DeleteSource) {
    // The sources go only once the merged day is safely on the disk.
    if (const Result<void> synced = SyncFileAndFolder(target); !synced) {
      console_.WriteLine("警告：无法将 " + target + " 写入磁盘（" + synced.error().text + "），源文件保持不变。");
      CleanUpPendingFile(false);
      return;
    }
  }
  console_.WriteLine(std::string("- 正在") + (DeleteSource ? "删除" : "重命名") + "源文件");
  for (const std::string& path : files) {
    StopIfInterrupted();
    const bool leftOut = std::any_of(merged.leftOut.begin(), merged.leftOut.end(),
                                     [&](const std::string& skipped) { return EqualsIgnoreCase(skipped, path); });
    if (leftOut && DeleteSource) {
      // Not in the target: deleting it would lose its recording.
      console_.WriteLine("  - 未合并，保留：" + path);
      continue;
    }
    DisposeOfSource(path);
  }
  console_.WriteLine("- 操作完成！");
  CleanUpPendingFile(false);
}

Result<void> JoinWorker::RetireSource(const std::string& path, std::string_view deletedLine,
                                      std::string_view renamingLine) {
  if (DeleteSource) {
    Result<void> deleted = DeleteFile(path);
    if (deleted) console_.WriteLine(std::string(deletedLine) + path);
    return deleted;
  }
  console_.WriteLine(std::string(renamingLine) + path);
  return MoveNoReplace(path, path + ".old");
}

void JoinWorker::DisposeOfSource(const std::string& path) {
  if (Untrunc::IsReferencedByUntrunc(path)) {
    console_.WriteLine("  - 自动修复参考文件：" + path + "，暂时保留");
    PendingFiles.push_back(path);
    return;
  }
  const Result<void> done = RetireSource(path, "  - 已删除：", "  - 重命名：");
  if (!done) console_.WriteLine("  - 无法操作：" + path + " -> " + done.error().text);
}

void JoinWorker::CleanUpPendingFile(bool force) {
  if (PendingFiles.empty()) return;
  for (const std::string& path : PendingFiles) {
    if (!force && Untrunc::IsReferencedByUntrunc(path)) continue;
    const Result<void> done = RetireSource(path, "提示：已删除暂存文件 ", "提示：已重命名暂存文件 ");
    if (!done) {
      console_.WriteLine("警告：处理暂存文件失败 -> " + done.error().text);
      return;
    }
  }
}

}  // namespace sequelle
