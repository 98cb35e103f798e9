#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "join/join_worker.h"
#include "join/recording_names.h"
#include "merge/interruption.h"
#include "platform/local_zone.h"
#include "helpers/regex.h"
#include "platform/folder_listing.h"
#include "platform/fs.h"

namespace sequelle {
namespace {

bool EndsWithMp4(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'm' && lower(tail[2]) == 'p' && tail[3] == '4';
}

// The file name without its folder and its last extension ("a.b" for "/rec/a.b.mp4").
std::string_view NameWithoutExtension(std::string_view path) {
  const size_t slash = LastSeparator(path);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Keeps the first path of each file (and its camera and size): the same file reached twice
// (named directly and found in its folder, folders named twice or nested, a link to a folder) is
// merged once.
void KeepFirstOfEachFile(std::vector<std::string>& paths, std::vector<std::uint32_t>& cameras,
                         std::vector<std::int64_t>& sizes, const std::vector<FileIdentity>& identities) {
  std::vector<std::uint32_t> order(paths.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return identities[a] < identities[b]; });
  std::vector<bool> repeated(paths.size(), false);
  for (size_t i = 1; i < order.size(); ++i) repeated[order[i]] = identities[order[i]] == identities[order[i - 1]];
  size_t kept = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (repeated[i]) continue;
    if (kept != i) {
      paths[kept] = std::move(paths[i]);
      cameras[kept] = cameras[i];
      sizes[kept] = sizes[i];
    }
    ++kept;
  }
  paths.resize(kept);
  cameras.resize(kept);
  sizes.resize(kept);
}

// The absolute form of `path`, or `path` itself when the current folder is gone.
std::string FullPathOr(const std::string& path) {
  Result<std::string> full = GetFullPath(path);
  return full ? std::move(full).value() : path;
}


}  // namespace

std::uint32_t JoinWorker::CameraOf(const std::string& name) {
  const auto [found, added] = cameraIndex_.try_emplace(name, static_cast<std::uint32_t>(cameras_.size()));
  if (added) cameras_.push_back({name});
  return found->second;
}

std::uint32_t JoinWorker::ChannelOf(const std::string& channel) {
  const auto found = std::find(channels_.begin(), channels_.end(), channel);
  if (found != channels_.end()) return static_cast<std::uint32_t>(found - channels_.begin());
  channels_.push_back(channel);
  return static_cast<std::uint32_t>(channels_.size() - 1);
}

namespace {

// Folders a NAS or a system keeps for itself: what was deleted, thumbnails, what a disk check
// found. Recordings there were thrown away or are copies.
bool IsRecycleOrSystemFolder(std::string_view name) {
  static const Regex kept(R"(^(?:#recycle|#snapshot|@eaDir|@Recycle|\$RECYCLE\.BIN|System Volume Information|lost\+found|\.Trash(?:-.*)?|\.recycle)$)",
                          RegexCase::kIgnore);
  return kept.IsMatch(name);
}

// The parts of `path` between separators, without empty ones.
std::vector<std::string_view> PathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsDirectorySeparator(path[i])) {
      if (i > from) parts.push_back(path.substr(from, i - from));
      from = i + 1;
    }
  }
  return parts;
}

// The camera a folder stands for: its own name, or, for a folder named for a day, an hour or a
// recorder's store, that of the nearest folder above it that is none of these.
std::string CameraFolderName(std::string_view folder) {
  const std::vector<std::string_view> parts = PathParts(folder);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!IsTimeOrStoreFolder(*it)) return std::string(*it);
  }
  return parts.empty() ? std::string(folder) : std::string(parts.back());
}

// A ".old" file at `path`, found in the folders of camera `camera`, dated and named as the
// segment it was: its name without ".old" (and its number), and the folders above it.
FoundOldCopy DateOldCopy(std::string path, std::string camera, const NamePattern* own) {
  const std::optional<std::string> source = SourceNameOfOldCopy(FileNameOf(path));
  std::vector<std::string_view> folders;
  const std::string folder = ParentPath(FullPathOr(path));
  for (const std::string_view part : PathParts(folder)) folders.insert(folders.begin(), part);
  const RecordingName name = ReadRecordingName(NameWithoutExtension(source.value_or("")), folders, own);
  FoundOldCopy found{std::move(path), std::nullopt, name.camera.empty() ? std::move(camera) : name.camera,
                     name.channel};
  if (name.dating.kind == NameDating::Kind::kTime) found.start = name.dating.start;
  return found;
}

}  // namespace

bool JoinWorker::WarnOfOtherZone(const std::string& path, const std::vector<std::string_view>& folders,
                                  LocalDateTime start) {
  // A recorder that files its recordings by hour (2024071800/) names the hour on the camera's
  // clock; a name that gives an instant is dated on this machine's. When they differ by whole
  // hours, the camera is in another zone.
  for (const std::string_view folder : folders) {
    if (folder.size() != 10 || !std::all_of(folder.begin(), folder.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto number = [&](size_t at, size_t length) {
      int value = 0;
      for (size_t i = at; i < at + length; ++i) value = value * 10 + (folder[i] - '0');
      return value;
    };
    const std::optional<LocalDateTime> hour =
        MakeLocalDateTime({number(0, 4), number(4, 2), number(6, 2), number(8, 2), 0, 0});
    if (!hour) return false;
    const std::int64_t difference = hour->seconds - (start.seconds - start.seconds % 3600);
    if (difference == 0) return false;
    // The offset the camera's clock has: this zone's at that instant, moved by the difference.
    const std::optional<LocalDateTime> epoch = MakeLocalDateTime({1970, 1, 1, 0, 0, 0});
    const std::int64_t wall = start.seconds - epoch->seconds;
    const std::int64_t offset = LocalUtcOffsetAt(wall - LocalUtcOffsetAt(wall)) + difference;
    const CivilTime dated = ToCivil(start);
    // No zone of whole hours makes them agree: a folder of another kind.
    if (offset % 3600 != 0 || offset < -12 * 3600 || offset > 14 * 3600) return false;
    const std::int64_t hours = offset / 3600;
    // POSIX's sign: Etc/GMT-8 is eight hours east of Greenwich.
    const std::string advice =
        hours == 0 ? "UTC" : fmt::format("Etc/GMT{}{}", hours > 0 ? '-' : '+', hours > 0 ? hours : -hours);
    console_.WriteLine(fmt::format(
        "警告：文件夹名 {} 表示的小时与文件名的录制时间 {:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} 不一致，"
        "摄像头可能在另一个时区；如果是，请用 --zone 指定它的时区（与文件夹名一致的是 --zone {}）：{}",
        folder, dated.year, dated.month, dated.day, dated.hour, dated.minute, dated.second, advice, path));
    return true;
  }
  return false;
}

std::vector<SegmentGroup> JoinWorker::BuildPlan() {
  planStarted_ = std::chrono::steady_clock::now();
  if (DryRun) console_.WriteLine("提示：试运行，只显示将要进行的操作，不会改动任何文件");
  if (OutputNameFormat.empty()) {
    OutputNameFormat = GroupByMonth ? "yyyy-MM" : std::string("yyyy-MM") + kDirectorySeparator + "dd";
  }

  console_.WriteLine("正在搜索文件和目录...");
  std::vector<std::string> found;
  std::vector<FileIdentity> identities;  // of found, one for one
  std::vector<std::uint32_t> cameras;    // of found, one for one: what the folders say
  std::vector<std::int64_t> sizes;       // of found, one for one: what the listing says

  // A camera is the named folder (with its parent's name when two named folders share one)
  // and the folders between it and the recording, leaving out those named for a day, an hour
  // or a recorder's store: cam1/2024-07-18/08/... is cam1, site1/cam2/... is site1/cam2.
  std::map<std::string, int> namedFolders;
  for (const std::string& input : InputPaths) {
    if (InspectPath(input).kind == PathKind::kDirectory) ++namedFolders[CameraFolderName(FullPathOr(input))];
  }
  std::string root;
  std::string rootCamera;
  std::size_t foundInRoot = 0;
  ListingCallbacks listing;
  // With --prune-old, the search also finds the renamed sources, dated and named as they were.
  listing.accept = [&](std::string_view name) {
    return EndsWithMp4(name) || (PruneOldDays && SourceNameOfOldCopy(name));
  };
  listing.onFile = [&](std::string path, FileIdentity identity, std::optional<std::int64_t> size) {
    std::string_view below(path);
    below.remove_prefix(std::min(below.size(), root.size()));
    std::string camera = rootCamera;
    const std::string between = ParentPath(below);
    const std::vector<std::string_view> folders = PathParts(between);
    for (const std::string_view folder : folders) {
      if (IsTimeOrStoreFolder(folder)) continue;
      camera += kDirectorySeparator;
      camera += folder;
    }
    if (!EndsWithMp4(path)) {
      oldCopies_.push_back(
          DateOldCopy(std::move(path), std::move(camera), OwnNamePattern ? &*OwnNamePattern : nullptr));
      return;
    }
    cameras.push_back(CameraOf(camera));
    found.push_back(std::move(path));
    identities.push_back(identity);
    sizes.push_back(size.value_or(kSizeNotListed));
    ++foundInRoot;
  };
  listing.onError = [&](const std::string& folder, const std::string& reason) {
    console_.WriteLine("警告：无法读取文件夹 " + folder + "，已跳过：" + reason);
  };
  // A link is a second name for a recording: dated by the link's name it would be misdated,
  // and merged under both names it would be merged twice. One named on the command line counts.
  listing.onLink = [&](const std::string& path, bool toFolder) {
    console_.WriteLine(
        (toFolder ? "警告：不进入符号链接的文件夹，已跳过：" : "警告：符号链接不作为视频文件，已跳过：") + path);
  };
  listing.acceptFolder = [&](const std::string& path, std::string_view name) {
    if (!IsRecycleOrSystemFolder(name)) return true;
    console_.WriteLine("提示：不搜索回收站或系统文件夹：" + path);
    return false;
  };
  for (const std::string& input : InputPaths) {
    StopIfInterrupted(console_);
    const PathInfo info = InspectPath(input);
    switch (info.kind) {
      case PathKind::kDirectory: {
        root = input;
        const std::string full = FullPathOr(input);
        rootCamera = CameraFolderName(full);
        if (namedFolders[rootCamera] > 1) {
          // Two named folders of one name (two sites' cam1): their parents tell them apart.
          const std::string parent = ParentPath(full);
          if (!parent.empty()) rootCamera = CameraFolderName(parent) + kDirectorySeparator + rootCamera;
        }
        foundInRoot = 0;
        ListFilesRecursively(input, listing);
        if (foundInRoot == 0) {
          // An unmounted share leaves an empty mount point; a camera that stopped recording
          // leaves an empty folder. Either is news for a night's run.
          console_.WriteLine("警告：指定的文件夹中没有找到任何 MP4 文件（未挂载的共享，或摄像头没有录像？）：" + input);
          ++report_.foldersEmpty;
        }
        break;
      }
      case PathKind::kFile: {
        // A file named directly: the folder that holds it is its camera.
        cameras.push_back(CameraOf(CameraFolderName(ParentPath(FullPathOr(input)))));
        found.push_back(input);
        identities.push_back(info.identity);
        sizes.push_back(info.size);
        break;
      }
      case PathKind::kOther:
        // A FIFO would hang the merge that reads it; a device or socket holds no recording.
        console_.WriteLine("警告：不是普通文件，已跳过：" + input);
        break;
      case PathKind::kMissing:
        // An unmounted share looks like this: the run goes on, but does not end as a good one.
        console_.WriteLine("警告：找不到文件或文件夹，已跳过：" + input);
        ++report_.pathsMissing;
        break;
    }
  }
  KeepFirstOfEachFile(found, cameras, sizes, identities);
  console_.WriteLine(fmt::format("搜索到了 {} 个文件，正在预处理 ...", found.size()));

  // A recording that ends in the future is still being written.
  const LocalDateTime now = NowOnTheWallClock();
  std::vector<DatedSegment> dated;
  dated.reserve(found.size());
  std::vector<std::string> undated;  // the first few, as examples
  bool zoneWarned = false;           // one warning a run is enough
  std::size_t undatedCount = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    std::string& path = found[i];
    // The folders above the file, the nearest first: some recorders put the date there.
    const std::string folder = ParentPath(FullPathOr(path));
    std::vector<std::string_view> folders = PathParts(folder);
    std::reverse(folders.begin(), folders.end());
    const RecordingName name = ReadRecordingName(NameWithoutExtension(path), folders,
                                                 OwnNamePattern ? &*OwnNamePattern : nullptr);
    const NameDating& dating = name.dating;
    if (dating.kind == NameDating::Kind::kNoTime) {
      if (undated.size() < kUndatedExamples) undated.push_back(path);
      ++undatedCount;
      continue;
    }
    if (dating.kind == NameDating::Kind::kInvalidTime) {
      console_.WriteLine("警告：文件名中的录制时间无效，已跳过：" + path);
      continue;
    }
    if (path.find_first_of("\r\n") != std::string::npos) {
      // ffmpeg's concat list has one path a line: such a file cannot be merged.
      console_.WriteLine("警告：路径中含有换行符，无法合并，已跳过：" + path);
      continue;
    }
    if (dating.end && *dating.end > now) {
      console_.WriteLine("警告：录制尚未结束，留待以后合并：" + path);
      continue;
    }
    if (dating.fromInstant && !zoneWarned) zoneWarned = WarnOfOtherZone(path, folders, dating.start);
    // A camera the name gives takes the place of the one the folders give.
    const std::uint32_t camera = name.camera.empty() ? cameras[i] : CameraOf(name.camera);
    dated.push_back({std::move(path), dating.start, camera, ChannelOf(name.channel), sizes[i]});
  }
  if (undatedCount > 0) {
    std::string examples;
    for (const std::string& path : undated) examples += (examples.empty() ? "" : "、") + path;
    console_.WriteLine(fmt::format("警告：{} 个 MP4 文件无法从文件名判断录制时间，已跳过（例如 {}）；"
                                   "可以用 --name-pattern 说明文件名的格式",
                                   undatedCount, examples));
    report_.filesUndated += static_cast<int>(undatedCount);
  }
  found.clear();
  found.shrink_to_fit();
  LeaveOutOwnDayFiles(dated);

  if (dated.empty()) {
    if (undatedCount > 0) {
      // Files were found, and none of them could be dated: that is no "nothing to do".
      console_.WriteLine(fmt::format("错误：找到了 {} 个 MP4 文件，但没有一个能判断录制时间，本次没有合并任何文件",
                                     undatedCount));
      report_.nothingDated = true;
    } else if (report_.pathsMissing == 0 && report_.foldersEmpty == 0) {
      console_.WriteLine("请通过参数指定要合并的文件或文件夹！");
    }
    return {};
  }
  if (OutputDirectory.empty()) {
    Result<std::string> current = CurrentDirectory();
    if (!current) throw std::runtime_error("无法确定当前目录：" + current.error().text);
    OutputDirectory = std::move(current).value();
    console_.WriteLine("未指定输出目录，自动设定为当前目录");
  }
  Result<std::string> output = GetFullPath(OutputDirectory);
  // Started in a folder that was deleted, a relative output folder has no place to be.
  if (!output) throw std::runtime_error("无法确定输出目录 " + OutputDirectory + " 的完整路径：" + output.error().text);
  OutputDirectory = std::move(output).value();
  console_.WriteLine("合并后的文件位置在：" + OutputDirectory);
  console_.WriteLine(DeleteSource ? "合并后将会删除源文件" : "合并后将会重命名源文件");
  console_.WriteLine(fmt::format("将要合并 {} 个视频", dated.size()));
  std::vector<SegmentGroup> plan = GroupSegments(std::move(dated), GroupByMonth ? Grouping::kByMonth : Grouping::kByDay,
                                                 PerCameraFiles() ? PerCamera::kYes : PerCamera::kNo,
                                                 PerChannelFiles() ? PerChannel::kYes : PerChannel::kNo);
  WarnOfSharedTargets(plan);
  return plan;
}

}  // namespace sequelle
