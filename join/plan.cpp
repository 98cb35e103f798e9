#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "join/day_parts.h"
#include "join/join_worker.h"
#include "merge/interruption.h"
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

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

// Keeps the first path of each file (and its camera): the same file reached twice (named
// directly and found in its folder, folders named twice or nested, a link to a folder) is
// merged once.
void KeepFirstOfEachFile(std::vector<std::string>& paths, std::vector<std::uint32_t>& cameras,
                         const std::vector<FileIdentity>& identities) {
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
    }
    ++kept;
  }
  paths.resize(kept);
  cameras.resize(kept);
}

// The absolute form of `path`, or `path` itself when the current folder is gone.
std::string FullPathOr(const std::string& path) {
  Result<std::string> full = GetFullPath(path);
  return full ? std::move(full).value() : path;
}

// The last part of a folder's path, without a trailing separator.
std::string FolderName(std::string_view folder) {
  while (folder.size() > 1 && IsDirectorySeparator(folder.back())) folder.remove_suffix(1);
  return FileNameOf(folder);
}

}  // namespace

void JoinWorker::LeaveOutOwnDayFiles(std::vector<DatedSegment>& dated) const {
  // A template can give day files names of the date form (01_yyyyMMdd000000_yyyyMMdd235959),
  // and an output folder inside a searched one brings them back: they are no segments.
  const std::string extension = "." + OutputType;
  const auto maybeDayFile = [&](const std::string& path) {
    return path.ends_with(extension) || path.ends_with(".tmp") || path.ends_with(".swp");
  };
  if (std::none_of(dated.begin(), dated.end(), [&](const DatedSegment& d) { return maybeDayFile(d.path); })) return;
  const Result<std::string> output = GetFullPath(OutputDirectory.empty() ? "." : OutputDirectory);
  if (!output) return;  // the run stops at the output folder anyway
  std::set<std::string> targets;
  for (const DatedSegment& segment : dated) {
    const std::int32_t key = MakeGroupKey(segment.start, GroupByMonth ? Grouping::kByMonth : Grouping::kByDay);
    targets.insert(JoinPath(output.value(), GetTargetPathName(key, cameras_[segment.camera].name)));
  }
  std::erase_if(dated, [&](const DatedSegment& segment) {
    if (!maybeDayFile(segment.path)) return false;
    const Result<std::string> full = GetFullPath(segment.path);
    return full && std::any_of(targets.begin(), targets.end(),
                               [&](const std::string& target) { return IsDayFileOf(full.value(), target); });
  });
}

std::string JoinWorker::GetTargetPathName(std::int32_t key) const {
  std::string name = OutputNameFormat;
  ReplaceAll(name, "yyyy", fmt::format("{:04d}", key >> 9));
  ReplaceAll(name, "MM", fmt::format("{:02d}", (key >> 5) & 15));
  ReplaceAll(name, "dd", fmt::format("{:02d}", key & 31));
  return name + "." + OutputType;
}

std::string JoinWorker::GetTargetPathName(std::int32_t key, std::string_view camera) const {
  // The camera's name goes in after the date, so that a camera called "yyyy" stays one.
  std::string name = GetTargetPathName(key);
  ReplaceAll(name, kCameraPlaceholder, camera);
  return name;
}

bool JoinWorker::PerCameraFiles() const { return OutputNameFormat.find(kCameraPlaceholder) != std::string::npos; }

std::uint32_t JoinWorker::CameraOf(std::string folder, std::string name) {
  const auto [found, added] = cameraIndex_.try_emplace(folder, static_cast<std::uint32_t>(cameras_.size()));
  if (added) cameras_.push_back({std::move(name), std::move(folder)});
  return found->second;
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
  std::vector<std::uint32_t> cameras;    // of found, one for one
  // The camera of a file found below a named folder is the first folder below it that holds
  // it; for a file directly in it, the named folder itself.
  std::string root;
  std::string rootFolder;  // its full path
  ListingCallbacks listing;
  listing.accept = EndsWithMp4;
  listing.onFile = [&](std::string path, FileIdentity identity) {
    std::string_view below(path);
    below.remove_prefix(std::min(below.size(), root.size()));
    while (!below.empty() && IsDirectorySeparator(below.front())) below.remove_prefix(1);
    const size_t separator = std::find_if(below.begin(), below.end(), IsDirectorySeparator) - below.begin();
    if (separator == below.size()) {
      cameras.push_back(CameraOf(rootFolder, FolderName(rootFolder)));
    } else {
      const std::string first(below.substr(0, separator));
      cameras.push_back(CameraOf(JoinPath(rootFolder, first), first));
    }
    found.push_back(std::move(path));
    identities.push_back(identity);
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
  for (const std::string& input : InputPaths) {
    StopIfInterrupted(console_);
    const PathInfo info = InspectPath(input);
    switch (info.kind) {
      case PathKind::kDirectory:
        root = input;
        rootFolder = FullPathOr(input);
        ListFilesRecursively(input, listing);
        break;
      case PathKind::kFile: {
        // A file named directly: the folder that holds it is its camera.
        const std::string folder = ParentPath(FullPathOr(input));
        cameras.push_back(CameraOf(folder, FolderName(folder)));
        found.push_back(input);
        identities.push_back(info.identity);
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
  KeepFirstOfEachFile(found, cameras, identities);
  console_.WriteLine(fmt::format("搜索到了 {} 个文件，正在预处理 ...", found.size()));

  // A recording that ends in the future is still being written.
  const LocalDateTime now = NowOnTheWallClock();
  std::vector<DatedSegment> dated;
  dated.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    std::string& path = found[i];
    const NameDating dating = ParseDateTimeFromFileName(NameWithoutExtension(path));
    if (dating.kind == NameDating::Kind::kNoTime) continue;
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
    dated.push_back({std::move(path), dating.start, cameras[i]});
  }
  found.clear();
  found.shrink_to_fit();
  LeaveOutOwnDayFiles(dated);

  if (dated.empty()) {
    console_.WriteLine("请通过参数指定要合并的文件或文件夹！");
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
  return GroupSegments(std::move(dated), GroupByMonth ? Grouping::kByMonth : Grouping::kByDay,
                       PerCameraFiles() ? PerCamera::kYes : PerCamera::kNo);
}

}  // namespace sequelle
