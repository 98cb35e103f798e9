/*
 * Clears the ".old" files whose recordings are already merged. PruneOldCopies takes the copies in
 * oldCopies_ one at a time: it checks the age, reads version and digest, works out the day's
 * target path, and has JudgeOldCopy compare the copy with the records of that day's files.
 * JudgeOldCopy and SourceNameOfOldCopy work on their arguments alone. A copy goes only after its
 * day file is flushed and its version is found unchanged, so the order of those steps matters.
 * Results and failures add up in report_.
 */
#include "join/prune.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "helpers/size_text.h"
#include "merge/day_file_check.h"
#include "join/day_parts.h"
#include "join/join_worker.h"
#include "media/segment_digest.h"
#include "merge/record_transport.h"
#include "merge/interruption.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace sequelle {
namespace {

// `tail` must be given in lower case, because only `text` is folded. Folding covers A to Z; other
// bytes, such as those of UTF-8 names, must match exactly.
bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < tail.size(); ++i) {
    if (lower(text[text.size() - tail.size() + i]) != tail[i]) return false;
  }
  return true;
}

}  // namespace

// "A.MP4.2.old" loses ".old", then ".2", and gives "A.MP4": the letter case of the source is kept,
// since JudgeOldCopy compares names exactly.
std::optional<std::string> SourceNameOfOldCopy(std::string_view name) {
  if (!name.ends_with(".old")) return std::nullopt;
  std::string_view source = name.substr(0, name.size() - 4);
  // ".2.old" to ".9.old": the numbers a rename takes when ".old" is taken in another case.
  if (source.size() > 2 && source[source.size() - 2] == '.' && source.back() >= '2' && source.back() <= '9') {
    const std::string_view unnumbered = source.substr(0, source.size() - 2);
    if (EndsWithIgnoringCase(unnumbered, ".mp4")) source = unnumbered;
  }
  // The length test turns away a bare ".mp4", which has nothing before its extension.
  if (source.size() <= 4 || !EndsWithIgnoringCase(source, ".mp4")) return std::nullopt;
  return std::string(source);
}

PruneDecision JudgeOldCopy(const OldCopy& copy, const std::vector<DayFileOnDisk>& dayFiles,
                           std::int64_t cutOffNanoseconds) {
  // The age is judged again here, on the version read with the digest, so a copy modified since
  // the caller's first look is still kept.
  if (copy.modifiedNanoseconds >= cutOffNanoseconds) return {PruneVerdict::kTooYoung, ""};
  if (dayFiles.empty()) return {PruneVerdict::kNoDayFile, ""};
  // The strongest claim so far; a sound file's whole entry ends the search.
  PruneVerdict best = PruneVerdict::kNotInRecord;
  for (const DayFileOnDisk& dayFile : dayFiles) {
    // A file without a record makes no claim, but it does count as a day file: the verdict stays
    // kNotInRecord, not kNoDayFile.
    if (!dayFile.record) continue;
    for (const RecordedSegment& segment : dayFile.record->segments) {
      if (segment.name != copy.sourceName) continue;
      // The name alone matches so far. Size and digest must both agree before what the record says
      // about holding it counts.
      PruneVerdict claim = PruneVerdict::kOtherContent;
      if (segment.size == copy.size && segment.digest == copy.digest) {
        if (segment.held == Held::kWhole && dayFile.sound) return {PruneVerdict::kDelete, dayFile.path};
        // A whole entry gets this far only when its file is not sound, so the last branch means a
        // damaged file.
        claim = segment.held == Held::kNot      ? PruneVerdict::kNotHeld
                : segment.held == Held::kInPart ? PruneVerdict::kHeldInPart
                                                : PruneVerdict::kInDamagedFile;
      }
      // Compares by the order of the enumerators in PruneVerdict: moving one there changes which
      // reason is reported. Held in part in one file and whole in a damaged one gives
      // kInDamagedFile.
      if (claim > best) best = claim;
    }
  }
  return {best, ""};
}

std::string_view WhyKept(PruneVerdict verdict) {
  switch (verdict) {
    case PruneVerdict::kDelete:
      return "";
    case PruneVerdict::kTooYoung:
      return "修改时间还不够久";
    case PruneVerdict::kNoDayFile:
      return "它那一天没有合并文件";
    case PruneVerdict::kNotInRecord:
      return "合并文件的记录中没有它";
    case PruneVerdict::kOtherContent:
      return "合并文件中的同名录像大小或内容不同";
    case PruneVerdict::kNotHeld:
      return "此前合并时未能合并";
    case PruneVerdict::kHeldInPart:
      return "合并文件只包含它的一部分";
    case PruneVerdict::kInDamagedFile:
      return "包含它的合并文件已损坏";
  }
  return "";
}

// A copy kept by rule is mentioned only when Verbose is set. One that could not be cleared is
// always printed and counted in oldCopiesNotPruned, and the loop goes on to the next.
void JoinWorker::PruneOldCopies() {
  if (!PruneOldDays) return;
  // Set before the empty check, so the report knows pruning was asked for even when there was
  // nothing to prune.
  report_.pruneAsked = true;
  if (oldCopies_.empty()) return;
  const Result<std::string> output = GetFullPath(OutputDirectory.empty() ? "." : OutputDirectory);
  if (!output) {
    console_.WriteLine("错误：无法确定输出目录 " + OutputDirectory + " 的完整路径，不清理旧文件：" +
                       output.error().text);
    // Counts one for the whole step, not one for each copy.
    ++report_.oldCopiesNotPruned;
    return;
  }
  console_.WriteLine(
      fmt::format("=> {}清理 {} 天以前的、已完整合并的旧文件（.old）", DryRun ? "试运行：将" : "", *PruneOldDays));
  // Days count on this machine's clock: a share's clock that is off by minutes changes nothing.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Nanoseconds in a day times the days, widened to 64 bits first: 30 days is
  // 2'592'000'000'000'000, far beyond 32 bits.
  const std::int64_t cutOff = now - std::int64_t{*PruneOldDays} * 86'400'000'000'000;
  // Each day's files are read once, however many copies they are asked about; each is flushed
  // before the first copy it holds goes.
  std::map<std::string, std::vector<DayFileOnDisk>> days;
  std::set<std::string> flushed;
  // The reference returned stays valid while other days are added, because a std::map does not
  // move its elements.
  const auto filesOf = [&](const std::string& target) -> const std::vector<DayFileOnDisk>& {
    const auto [found, added] = days.try_emplace(target);
    // `added` is false for a day already looked up, which skips the loop. Parts are numbered from
    // 1, and the first missing number ends the list.
    for (int number = 1; added && FileExists(PartTargetPath(target, number)); ++number) {
      const std::string part = PartTargetPath(target, number);
      const Result<MediaInfo>& probed = catalog_.Probe(part);
      // A part that cannot be probed is still listed, without a record, so its day does not pass
      // for one without a day file.
      found->second.push_back(
          {part, probed ? ReadDayRecord(probed.value()) : std::nullopt, WhyDayFileDamaged(probed).empty()});
    }
    return found->second;
  };
  const auto keep = [&](const std::string& path, std::string_view why) {
    if (Verbose) console_.WriteLine(fmt::format("  - 保留：{}（{}）", path, why));
  };
  const auto cannot = [&](const std::string& path, const std::string& why) {
    console_.WriteLine("  - 无法清理：" + path + " -> " + why);
    ++report_.oldCopiesNotPruned;
  };
  // In the order of their names, not of the folder listing: a camera's copies read in time order.
  std::sort(oldCopies_.begin(), oldCopies_.end(),
            [](const FoundOldCopy& a, const FoundOldCopy& b) { return a.path < b.path; });
  for (const FoundOldCopy& found : oldCopies_) {
    StopIfInterrupted(console_);
    // Without a start there is no group key, and so no day file to ask; the key below dereferences
    // it.
    if (!found.start) {
      keep(found.path, "无法从文件名判断录制时间");
      continue;
    }
    const std::optional<FileVersion> aged = VersionOf(found.path);
    if (!aged) continue;  // gone since the search: nothing to clear
    // Settles young copies from the file's version alone, before the cost of opening and digesting
    // them.
    if (aged->modifiedNanoseconds >= cutOff) {
      keep(found.path, WhyKept(PruneVerdict::kTooYoung));
      continue;
    }
    // The version read with its digest is the one that goes, or none.
    std::optional<FileVersion> read;
    // The error only fills the variable until the block below assigns it; the path that leaves it
    // unassigned continues with the next copy.
    Result<std::string> digest = MakeError("");
    {
      // Closed again before the delete: Windows deletes no file that is open without sharing it.
      Result<FileReader> reader = FileReader::Open(found.path);
      if (!reader) {
        cannot(found.path, reader.error().text);
        continue;
      }
      // Taken before the digest and from the same reader, so a write during the digest that
      // changes the version is noticed before the delete.
      read = reader.value().Version();
      digest = SegmentDigest(found.path, reader.value());
    }
    if (!read || !digest) {
      cannot(found.path, digest ? "无法读取文件信息" : digest.error().text);
      continue;
    }
    // Key, camera and channel must lead to the path the merge writes to; with another grouping the
    // copy would be looked for in the wrong file.
    const std::int32_t key = MakeGroupKey(*found.start, GroupByMonth ? Grouping::kByMonth : Grouping::kByDay);
    const std::string target = JoinPath(output.value(), GetTargetPathName(key, found.camera, found.channel));
    // The source name is dereferenced unchecked: oldCopies_ must hold only names that
    // SourceNameOfOldCopy accepts.
    const PruneDecision decision = JudgeOldCopy(
        {*SourceNameOfOldCopy(FileNameOf(found.path)), read->size, digest.value(), read->modifiedNanoseconds},
        filesOf(target), cutOff);
    if (decision.verdict != PruneVerdict::kDelete) {
      keep(found.path, WhyKept(decision.verdict));
      continue;
    }
    // A dry run ends here, before the flush and the delete, but adds to the same totals, which the
    // closing line prints.
    if (DryRun) {
      console_.WriteLine("  - 将清理：" + found.path);
      ++report_.oldCopiesPruned;
      report_.bytesPruned += read->size;
      continue;
    }
    // The day file may have been put in place by a run that stopped before it was flushed.
    if (!flushed.contains(decision.dayFile)) {
      Result<void> synced = SyncFile(decision.dayFile);
      // The folder is flushed as well, since the entry that names a file can reach the disk
      // separately from its contents.
      if (synced) synced = SyncFolder(ParentPath(decision.dayFile));
      if (!synced) {
        cannot(found.path, "无法将 " + decision.dayFile + " 写入磁盘：" + synced.error().text);
        continue;
      }
      // Noted only after both flushes succeed, so the next copy in the same day file tries again
      // after a failure.
      flushed.insert(decision.dayFile);
    }
    Result<RetiringFile> file = RetiringFile::Open(found.path);
    if (!file) {
      cannot(found.path, file.error().text);
      continue;
    }
    // Compares with the version the digest belongs to. The delete then goes through this same
    // RetiringFile, not through a fresh look at the path.
    if (file.value().Version() != read) {
      cannot(found.path, "文件在读取后被改动或替换");
      continue;
    }
    if (const Result<void> deleted = file.value().Delete(); !deleted) {
      cannot(found.path, deleted.error().text);
      continue;
    }
    console_.WriteLine("  - 已清理：" + found.path);
    ++report_.oldCopiesPruned;
    report_.bytesPruned += read->size;
  }
  if (DryRun) {
    console_.WriteLine(
        fmt::format("- 将清理 {} 个旧文件，释放 {}", report_.oldCopiesPruned,
                    TobrenValueExtension::ToSizeDescription(static_cast<double>(report_.bytesPruned), 2)));
  }
}

}  // namespace sequelle
