#include <algorithm>

#include "join/day_job.h"
#include "join/join_worker.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "repair/untrunc.h"

namespace sequelle {

void DayJob::DisposeOfPart(const std::vector<std::string>& files, const CombineResult& merged) {
  // From here on an interrupt waits until the day's sources are disposed of: the day file holds
  // them now, and a source left in place would be merged a second time by the next run.
  console_.WriteLine(std::string("- 正在") + (run_.DeleteSource ? "删除" : "重命名") + "源文件");
  const auto holds = [](const std::vector<std::string>& paths, const std::string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& entry) { return SamePath(entry, path); });
  };
  for (const std::string& path : files) {
    if (holds(merged.leftOut, path)) {
      ++report_.segmentsLeftOut;  // a recording the day file does not hold
      if (run_.DeleteSource) {
        // Not in the target: deleting it would lose its recording.
        console_.WriteLine("  - 未合并，保留：" + path);
        continue;
      }
    }
    if (Untrunc::IsReferencedByUntrunc(path)) {
      DisposeOfSource(path);
      continue;
    }
    // The day holds a repaired copy, which may have recovered less than the original holds,
    // what was left of a file cut short, or a file the check could not account for: the
    // original stays, for a better repair or a look.
    const Result<MediaInfo>& probed = catalog_.Probe(path);
    if (holds(merged.repaired, path)) {
      KeepOriginal(path, "  - 已修复，原文件保留为：");
    } else if (probed && !probed.value().cutShort.empty()) {
      KeepOriginal(path, "  - 文件不完整，原文件保留为：");
    } else if (!probed && !holds(merged.leftOut, path)) {
      KeepOriginal(path, "  - 无法校验，原文件保留为：");
    } else {
      DisposeOfSource(path);
    }
  }
  console_.WriteLine("- 操作完成！");
}

void DayJob::KeepOriginal(const std::string& path, std::string_view line) {
  std::string why;
  std::string kept;
  switch (RetireIfUnchanged(path, Retirement::kKeep, line, "", kept, why)) {
    case Retired::kDone:
    case Retired::kChanged:
      return;
    case Retired::kNameTaken:
      console_.WriteLine("警告：" + kept + " 已存在，原文件保留原名（其中的录像没有完整合并，不能删除）：" + path);
      break;
    case Retired::kFailed:
      console_.WriteLine("  - 无法操作：" + path + " -> " + why);
      break;
  }
  ++report_.sourcesNotRetired;
}

void DayJob::LeaveOutEmpty(const std::vector<std::string>& shown, const std::vector<std::string>& files,
                           std::vector<size_t>& toMerge) {
  std::erase_if(toMerge, [&](size_t i) {
    // Settled already: no writer is adding to it.
    const std::optional<FileVersion> read = VersionReadOf(files[i]);
    const Result<MediaInfo>& probed = catalog_.Probe(files[i]);
    const bool noBytes = read && read->size == 0;
    const bool noMedia = probed && probed.value().duration <= Ticks(0) && probed.value().dataEnd <= Ticks(0);
    if (!noBytes && !noMedia) return false;
    const std::string what = noBytes ? "空文件" : "0 秒";
    if (run_.DryRun) {
      console_.WriteLine("提示：文件中没有录像（" + what + "），不合并，将重命名：" + shown[i]);
      return true;
    }
    console_.WriteLine("提示：文件中没有录像（" + what + "），不合并：" + shown[i]);
    KeepOriginal(files[i], "  - 重命名为：");
    return true;
  });
}

DayJob::Retired DayJob::RetireIfUnchanged(const std::string& path, Retirement how, std::string_view lineBefore,
                                          std::string_view lineAfter, std::string& renamedTo, std::string& why) {
  // What was merged is the file as it was read; one that was replaced or rewritten since (a
  // camera, a sync tool) holds a recording no day file has. The check and the change go through
  // one open of the file, so that nothing can take its place in between.
  // Opened already when the day file was put in place, or now.
  Result<RetiringFile> file = MakeError("");
  if (auto opened = openSources_.extract(path)) {
    file = std::move(opened.mapped());
  } else {
    file = RetiringFile::Open(path);
  }
  const std::optional<FileVersion> read = catalog_.VersionRead(path);
  if (!read || read != (file ? file.value().Version() : VersionOf(path))) {
    console_.WriteLine("警告：源文件在读取后被改动或替换，保持不变：" + path);
    ++report_.sourcesNotRetired;
    return Retired::kChanged;
  }
  const bool deleting = how == Retirement::kDelete;
  renamedTo = deleting ? "" : path + ".old";
  // Where the file system folds letter case, X.MP4 finds its ".old" name taken by X.mp4's: it
  // takes a numbered one (X.MP4.2.old), or it would stay and be retired again by every later run.
  int number = 2;
  const auto nextName = [&] {
    if (number >= 10 || !NameTakenInAnotherCase(renamedTo)) return false;
    renamedTo = path + "." + std::to_string(number++) + ".old";
    return true;
  };
  // An original that is kept says under which name; one whose name is taken keeps its own.
  if (how == Retirement::kKeep) {
    while (InspectPath(renamedTo).kind != PathKind::kMissing) {
      if (!nextName()) return Retired::kNameTaken;
    }
  }
  if (!lineBefore.empty()) console_.WriteLine(std::string(lineBefore) + (how == Retirement::kKeep ? renamedTo : path));
  if (!file) {
    why = file.error().text;
    return Retired::kFailed;
  }
  Result<void> done = deleting ? file.value().Delete() : file.value().MoveNoReplace(renamedTo);
  while (!done && !deleting && nextName()) done = file.value().MoveNoReplace(renamedTo);
  if (!done) {
    why = done.error().text;
    return Retired::kFailed;
  }
  if (!lineAfter.empty()) console_.WriteLine(std::string(lineAfter) + path);
  return Retired::kDone;
}

bool DayJob::IsCutShort(const std::string& path) {
  const Result<MediaInfo>& probed = catalog_.Probe(path);
  return probed && !probed.value().cutShort.empty();
}

void DayJob::DisposeOfSource(const std::string& path) {
  if (Untrunc::IsReferencedByUntrunc(path)) {
    console_.WriteLine("  - 自动修复参考文件：" + path + "，暂时保留");
    run_.PendingFiles.push_back(path);
    return;
  }
  std::string renamedTo;
  std::string why;
  const Retired done = run_.DeleteSource
                           ? RetireIfUnchanged(path, Retirement::kDelete, "", "  - 已删除：", renamedTo, why)
                           : RetireIfUnchanged(path, Retirement::kRename, "  - 重命名：", "", renamedTo, why);
  if (done == Retired::kFailed) {
    console_.WriteLine("  - 无法操作：" + path + " -> " + why);
    ++report_.sourcesNotRetired;
  }
}

void DayJob::CleanUpPendingFile(bool force) {
  if (run_.PendingFiles.empty()) return;
  for (const std::string& path : run_.PendingFiles) {
    if (!force && Untrunc::IsReferencedByUntrunc(path)) continue;
    if (const Result<MediaInfo>& probed = catalog_.Probe(path); !probed || !probed.value().cutShort.empty()) {
      KeepOriginal(path, "提示：暂存文件没有完整合并，原文件保留为：");
      continue;
    }
    std::string renamedTo;
    std::string why;
    const Retired done =
        run_.DeleteSource ? RetireIfUnchanged(path, Retirement::kDelete, "", "提示：已删除暂存文件 ", renamedTo, why)
                          : RetireIfUnchanged(path, Retirement::kRename, "提示：已重命名暂存文件 ", "", renamedTo, why);
    if (done == Retired::kFailed) {
      console_.WriteLine("警告：处理暂存文件失败 -> " + why);
      ++report_.sourcesNotRetired;
      return;
    }
  }
}

}  // namespace sequelle
