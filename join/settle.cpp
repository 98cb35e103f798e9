/*
 * Sorts a day's candidate files into those ready to merge and those left for a later run. Versions
 * and writers are gathered for all candidates first, then each file is judged alone: an open
 * writer holds it back whatever its state, a whole file passes, and an incomplete one passes only
 * when its last change is old enough. That age is taken on a clock read once per device and shared
 * under a lock.
 */
#include "join/settle.h"

#include <fmt/format.h>

#include <algorithm>

#include "join/day_job.h"
#include "join/join_worker.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/open_files.h"

namespace sequelle {

std::string WhyIncomplete(const Result<MediaInfo>& probed, std::int64_t size) {
  if (size == 0) return "空文件";
  if (!probed) {
    // The probe's error names the path first; the reason is what tells.
    const std::string& text = probed.error().text;
    // The last colon counts, since the path may hold one too: "a：b：c" gives "c". The mark takes
    // more than one byte, so its own size is skipped, not 1.
    const size_t colon = text.rfind("：");
    return "无法读取：" + (colon == std::string::npos ? text : text.substr(colon + std::string("：").size()));
  }
  if (!probed.value().cutShort.empty()) return probed.value().cutShort;
  if (probed.value().fragmented) return "分段写入的 MP4";
  return "";
}

std::int64_t FileSystemClock::Now(std::uint64_t device, const std::vector<std::string>& folders) {
  // Held while the stamp file is written too, so that days asking at once about one device share a
  // single reading.
  const std::lock_guard lock(mutex_);
  const auto steadyNow = std::chrono::steady_clock::now();
  auto found = readings_.find(device);
  if (found == readings_.end()) {
    // The server stamps a new file with its own time: what it writes there is "now" to it.
    std::optional<Reading> reading;
    for (const std::string& folder : folders) {
      Result<TemporaryFile> stamp = CreateUniqueFile(folder, ".sequelle-clock-");
      if (!stamp) continue;
      const std::optional<FileVersion> version = VersionOf(stamp.value().path());
      // A folder may lie on another file system, whose clock says nothing about this one.
      if (version && version->identity.device == device) {
        reading = Reading{version->modifiedNanoseconds, steadyNow};
        break;
      }
    }
    if (!reading) {
      const auto machine = std::chrono::system_clock::now().time_since_epoch();
      reading = Reading{std::chrono::duration_cast<std::chrono::nanoseconds>(machine).count(), steadyNow};
    }
    // The fallback is kept as well: later calls for this device try no folders again.
    found = readings_.emplace(device, *reading).first;
  }
  // A reading of 1000 s taken at steady time 50 s gives 1030 s at steady time 80 s.
  return found->second.nanoseconds +
         std::chrono::duration_cast<std::chrono::nanoseconds>(steadyNow - found->second.at).count();
}

std::vector<size_t> DayJob::LeaveOutUnsettled(const std::vector<std::string>& shown,
                                              const std::vector<std::string>& files,
                                              const std::vector<size_t>& candidates, const std::string& dayFolder) {
  std::vector<OpenFileQuery> queries;
  std::vector<std::optional<FileVersion>> versions;
  for (const size_t i : candidates) {
    versions.push_back(VersionReadOf(files[i]));
    // A file without a version still gets an entry, so that `queries`, `versions` and `writers`
    // all run parallel to `candidates`: `k` indexes these, `i` the file lists.
    queries.push_back({files[i], versions.back() ? versions.back()->identity : FileIdentity{}});
  }
  const std::vector<std::optional<std::string>> writers = FindWriters(queries);
  const PathInfo output = run_.DryRun ? PathInfo{} : InspectPath(dayFolder);

  std::vector<size_t> settled;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const size_t i = candidates[k];
    if (writers[k]) {
      console_.WriteLine("提示：文件正在被写入（" + *writers[k] + "），留待以后合并：" + shown[i]);
      ++report_.sourcesUnsettled;
      continue;
    }
    const std::optional<FileVersion>& version = versions[k];
    const std::string why = WhyIncomplete(catalog_.Probe(files[i]), version ? version->size : 0);
    // Without a version there is no change time to measure an age from, so the file goes on to the
    // merge; the size of 0 passed above then has no effect.
    if (why.empty() || !version) {
      settled.push_back(i);
      continue;
    }
    // Measured on the clock that stamped the file: the day file's folder when it lies on the
    // same file system (the day's lock is there), else the file's own folder.
    std::vector<std::string> folders;
    if (output.kind == PathKind::kDirectory && output.identity.device == version->identity.device) folders.push_back(dayFolder);
    if (!run_.DryRun) folders.push_back(ParentPath(files[i]));
    const std::int64_t now = run_.clock_.Now(version->identity.device, folders);
    const std::int64_t age = now - version->modifiedNanoseconds;
    // With 300 seconds set, a file changed 299 seconds ago waits and one changed 300 seconds ago
    // passes. A change time ahead of the clock gives a negative age, which waits too.
    if (age >= std::chrono::nanoseconds(run_.SettleAge).count()) {
      settled.push_back(i);
      continue;
    }
    console_.WriteLine(fmt::format("提示：文件不完整（{}），最近 {} 秒内有改动，可能仍在写入，留待以后合并：{}", why,
                                   run_.SettleAge.count(), shown[i]));
    ++report_.sourcesUnsettled;
  }
  return settled;
}

}  // namespace sequelle
