#include <fmt/format.h>

#include <stdexcept>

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
  const size_t slash = path.find_last_of(kDirectorySeparator);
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

}  // namespace

std::string JoinWorker::GetTargetPathName(std::int32_t key) const {
  std::string name = OutputNameFormat;
  ReplaceAll(name, "yyyy", fmt::format("{:04d}", key >> 9));
  ReplaceAll(name, "MM", fmt::format("{:02d}", (key >> 5) & 15));
  ReplaceAll(name, "dd", fmt::format("{:02d}", key & 31));
  return name + "." + OutputType;
}

std::vector<SegmentGroup> JoinWorker::BuildPlan() {
  if (OutputNameFormat.empty()) {
    OutputNameFormat = GroupByMonth ? "yyyy-MM" : std::string("yyyy-MM") + kDirectorySeparator + "dd";
  }

  console_.WriteLine("正在搜索文件和目录...");
  std::vector<std::string> found;
  ListingCallbacks listing;
  listing.accept = EndsWithMp4;
  listing.onFile = [&](std::string path) { found.push_back(std::move(path)); };
  listing.onError = [&](const std::string& folder, const std::string& reason) {
    console_.WriteLine("警告：无法读取文件夹 " + folder + "，已跳过：" + reason);
  };
  for (const std::string& input : InputPaths) {
    StopIfInterrupted(console_);
    switch (GetPathKind(input)) {
      case PathKind::kDirectory:
        ListFilesRecursively(input, listing);
        break;
      case PathKind::kFile:
        found.push_back(input);
        break;
      case PathKind::kMissing:
        console_.WriteLine("警告：找不到文件或文件夹，已跳过：" + input);
        break;
    }
  }
  console_.WriteLine(fmt::format("搜索到了 {} 个文件，正在预处理 ...", found.size()));

  std::vector<DatedSegment> dated;
  dated.reserve(found.size());
  for (std::string& path : found) {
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
    dated.push_back({std::move(path), dating.start});
  }
  found.clear();
  found.shrink_to_fit();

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
  return GroupSegments(std::move(dated), GroupByMonth ? Grouping::kByMonth : Grouping::kByDay);
}

}  // namespace sequelle
