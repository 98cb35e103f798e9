// The record each day file carries of the recordings it holds: written with every merge, read
// before the next, so that a recording whose source could not be retired (a read-only camera
// folder, a run stopped between the merge and the disposal) is never merged a second time.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "join/day_job.h"
#include "join/join_worker.h"
#include "join/recording_gaps.h"
#include "merge/record_transport.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

// A recording as the records tell it apart: two cameras write the same names, so the size and
// the digest count too. A hard link under another name is the same file, hence the same
// recording, whatever it is called.
using SegmentKey = std::tuple<std::string, std::int64_t, std::string>;
using IdentityKey = std::tuple<FileIdentity, std::int64_t, std::int64_t, std::string>;

}  // namespace

std::optional<RecordedSegment> DayJob::RecordedSegmentOf(const std::string& path, const PlannedRecording& planned) {
  // The size of the file as it was read: what the digest and the probe tell of.
  const std::optional<FileVersion> read = VersionReadOf(path);
  const Result<std::string>& digest = catalog_.Digest(path);
  if (!read || !digest) return std::nullopt;
  const std::int64_t size = read->size;
  RecordedSegment segment;
  segment.name = FileNameOf(path);
  segment.size = size;
  segment.digest = digest.value();
  segment.start = planned.start;
  segment.identity = read->identity;
  segment.modifiedNanoseconds = read->modifiedNanoseconds;
  segment.camera = planned.camera;
  segment.channel = planned.channel;
  return segment;
}

std::optional<FileVersion> DayJob::VersionReadOf(const std::string& path) const {
  // The file that was read, also when `path` is a link to it.
  if (std::optional<FileVersion> read = catalog_.VersionRead(path)) return read;
  return VersionOf(path);
}

RecordForFfmpeg DayJob::RecordOfRun(const std::vector<std::string>& files, const std::vector<std::string>& partFiles,
                                    const std::map<std::string, PlannedRecording>& planned) {
  // The concat demuxer puts each file where the ones before it end: a segment's place is the
  // sum of the durations before it, a day file's record moves by as much.
  DayRecord record;
  Ticks end{0};
  const auto add = [&](const std::string& original, Ticks duration, Held held) {
    const auto start = planned.find(original);
    if (start == planned.end()) return;
    if (std::optional<RecordedSegment> segment = RecordedSegmentOf(start->first, start->second)) {
      segment->offset = end;
      segment->duration = duration;
      segment->held = held;
      record.segments.push_back(std::move(*segment));
    }
  };
  // The part's files that this run leaves out come into the record where they would have been,
  // as recordings the file does not hold: no later run deletes them as merged.
  size_t nextOfPart = 0;
  const auto leftOutUpTo = [&](const std::string* original) {
    while (nextOfPart < partFiles.size() && (original == nullptr || !SamePath(partFiles[nextOfPart], *original))) {
      add(partFiles[nextOfPart++], Ticks{0}, Held::kNot);
    }
    if (nextOfPart < partFiles.size()) ++nextOfPart;
  };
  for (const std::string& path : files) {
    const Result<MediaInfo>& probed = catalog_.Probe(path);
    const Ticks duration = probed ? PlacedDuration(probed.value()) : Ticks{0};
    if (const std::optional<DayRecord> held = probed ? ReadDayRecord(probed.value()) : std::nullopt) {
      record = Appended(record, end, *held);
    } else {
      // A repaired copy stands in for its original: the record names the original, which the
      // file holds only as far as the repair went; so too one cut short, or one whose probe
      // failed, which the check of the result could not account for.
      const std::string original = Untrunc::OriginalOf(path);
      leftOutUpTo(&original);
      const Result<MediaInfo>& read = catalog_.Probe(original);
      const bool whole = original == path && read && read.value().cutShort.empty();
      add(original, duration, whole ? Held::kWhole : Held::kInPart);
    }
    end += duration;
  }
  leftOutUpTo(nullptr);
  // The record goes on ffmpeg's command line when it fits there, else in a file of its own.
  return BuildRecordForFfmpeg(record, end, ArgumentRoom());
}

void DayJob::NoteGaps(const std::string& dayFile) {
  // Read back from the file, as --show reads it, rather than from the record handed to ffmpeg:
  // the line tells what the day file on disk holds, what it held before included. One probe of
  // its headers against a merge that copied the whole day.
  const Result<MediaInfo> written = ProbeMedia(dayFile);
  const std::optional<DayRecord> record = written ? ReadDayRecord(written.value()) : std::nullopt;
  if (!record) return;
  const RecordedCoverage coverage = CoverageOf(*record, run_.GapLongerThan);
  report_.recordingGaps += static_cast<int>(coverage.gaps.size());
  if (const std::optional<std::string> line = GapLine(coverage.gaps)) console_.WriteLine(*line);
}

void DayJob::NoteMerged(const std::vector<std::string>& files, const CombineResult& merged,
                        const std::string& dayFile) {
  const auto among = [](const std::vector<std::string>& paths, const std::string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& entry) { return SamePath(entry, path); });
  };
  for (const std::string& path : files) {
    if (among(merged.leftOut, path)) continue;
    const std::optional<FileVersion> read = VersionReadOf(path);
    const Result<std::string>& digest = catalog_.Digest(path);
    if (!read || !digest) continue;
    const Result<MediaInfo>& probed = catalog_.Probe(path);
    const bool whole = !among(merged.repaired, path) && probed && probed.value().cutShort.empty();
    mergedThisRun_.insert_or_assign({std::string(FileNameOf(path)), read->size, digest.value()},
                                    std::pair{dayFile, whole ? Held::kWhole : Held::kInPart});
  }
}

std::vector<size_t> DayJob::LeaveOutMergedSegments(const std::vector<std::string>& shown,
                                                   const std::vector<std::string>& files,
                                                   const std::vector<size_t>& candidates,
                                                   const std::vector<std::string>& dayFiles,
                                                   const std::set<std::string>& damaged) {
  // Where each recording is, and how much of it: a recording that a later merge took whole
  // counts as whole.
  struct Holder {
    const std::string* dayFile;
    Held held;
  };
  std::map<SegmentKey, Holder> held;
  std::map<IdentityKey, Holder> heldFiles;
  const auto note = [](auto& map, const auto& key, Holder holder) {
    const auto [found, added] = map.emplace(key, holder);
    if (!added && holder.held == Held::kWhole) found->second = holder;
  };
  for (const std::string& dayFile : dayFiles) {
    const Result<MediaInfo>& probed = catalog_.Probe(dayFile);
    if (!probed) continue;
    const std::optional<DayRecord> record = ReadDayRecord(probed.value());
    if (!record) continue;  // made by an earlier version or by hand: appended to as before
    for (const RecordedSegment& segment : record->segments) {
      // What a damaged file holds may be lost in it: never merged twice, never deleted either.
      const Held holding = damaged.contains(dayFile) && segment.held == Held::kWhole ? Held::kInPart : segment.held;
      note(held, SegmentKey{segment.name, segment.size, segment.digest}, Holder{&dayFile, holding});
      if (segment.identity != FileIdentity{}) {
        note(heldFiles, IdentityKey{segment.identity, segment.modifiedNanoseconds, segment.size, segment.digest},
             Holder{&dayFile, holding});
      }
    }
  }

  // And what this run merged of the day already, into another camera's file too: a copy of a
  // recording is the recording.
  for (const auto& [key, where] : mergedThisRun_) {
    note(held, SegmentKey{key}, Holder{&where.first, where.second});
  }

  std::vector<size_t> toMerge;
  std::set<const std::string*> flushed;
  for (const size_t i : candidates) {
    const std::string& path = files[i];
    const Result<MediaInfo>& probed = catalog_.Probe(path);
    if (probed && probed.value().tags.contains(kDayRecordTag)) {
      // A day file named like a segment (its own template, another run's output).
      console_.WriteLine("警告：跳过已合并的文件（其中有合并记录）：" + shown[i]);
      continue;
    }
    const std::optional<FileVersion> read = VersionReadOf(path);
    const Result<std::string>& digest = catalog_.Digest(path);
    std::optional<Holder> holder;
    if (read && digest) {
      if (const auto found = held.find({FileNameOf(path), read->size, digest.value()}); found != held.end()) {
        holder = found->second;
      } else {
        const auto same = heldFiles.find({read->identity, read->modifiedNanoseconds, read->size, digest.value()});
        if (same != heldFiles.end()) holder = same->second;
      }
    }
    if (!holder) {
      toMerge.push_back(i);
      continue;
    }
    const std::string& dayFile = *holder->dayFile;
    if (holder->held != Held::kWhole) {
      // Merged before only in part, or left out: the original is all there is of the rest of
      // its recording, whatever it is called now (a killed run, a ".old" name that was taken).
      console_.WriteLine((holder->held == Held::kInPart ? "- 已部分合并到 " : "- 此前合并时未能合并到 ") + dayFile +
                         "，不再合并，原文件保留：" + shown[i]);
      if (run_.DryRun) {
        console_.WriteLine("  - 将重命名：" + path);
      } else {
        KeepOriginal(path, "  - 原文件保留为：");
      }
      continue;
    }
    console_.WriteLine("- 已合并到 " + dayFile + "，不再合并：" + shown[i]);
    if (run_.DryRun) {
      console_.WriteLine((run_.DeleteSource ? "  - 将删除：" : "  - 将重命名：") + path);
      continue;
    }
    // The day file may have been put in place by a run that stopped before it was flushed.
    if (run_.DeleteSource && !flushed.contains(&dayFile)) {
      Result<void> synced = SyncFile(dayFile);
      if (synced) synced = SyncFolder(ParentPath(dayFile));
      if (!synced) {
        console_.WriteLine("警告：无法将 " + dayFile + " 写入磁盘（" + synced.error().text + "），源文件保持不变。");
        ++report_.sourcesNotRetired;
        continue;
      }
      flushed.insert(&dayFile);
    }
    DisposeOfSource(path);
  }
  return toMerge;
}

}  // namespace sequelle
