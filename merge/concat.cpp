#include "merge/concat.h"

#include <chrono>
#include <string>

#include "platform/fs.h"

namespace sequelle {

Result<std::string> BuildConcatList(const std::vector<std::string>& files,
                                    const std::vector<std::optional<Ticks>>& outpoints) {
  std::string list;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    if (path.find_first_of("\r\n") != std::string::npos) {
      return MakeError("路径中含有换行符，无法写入合并列表：" + path);
    }
    list += "file '";
    for (char c : path) {
      if (c == '\'') {
        list += "'\\''";  // close the quoting, an escaped quote, reopen
      } else {
        list += c;
      }
    }
    list += '\'';
    list += kTextLineEnd;
    if (i < outpoints.size() && outpoints[i]) {
      list += "outpoint " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(*outpoints[i]).count()) +
              "us";
      list += kTextLineEnd;
    }
  }
  return list;
}

std::vector<std::string> BuildFfmpegArguments(const std::string& program, const std::string& listPath,
                                              const std::string& target, AudioHandling audio,
                                              const std::string& outputType, const std::string& recordPath,
                                              const std::vector<std::string>& outputOptions) {
  std::vector<std::string> arguments = {program, "-hide_banner", "-safe", "0", "-f", "concat", "-i", listPath};
  // An option after "-c:v copy" would belong to the record's input: it must follow the list.
  if (!recordPath.empty()) arguments.insert(arguments.end(), {"-f", "ffmetadata", "-i", recordPath});
  arguments.insert(arguments.end(), {"-c:v", "copy", "-c:a", audio == AudioHandling::kTranscodeToAac ? "aac" : "copy"});
  // Every video, audio and subtitle stream of the recordings: on its own, ffmpeg would take one
  // of each kind and drop a camera's second lens or microphone. A data stream stays behind, as
  // before (a camera's metadata track, an MP4 day file's chapters).
  arguments.insert(arguments.end(), {"-map", "0:v?", "-map", "0:a?", "-map", "0:s?"});
  if (!recordPath.empty()) arguments.insert(arguments.end(), {"-map_metadata", "1", "-map_chapters", "1"});
  arguments.insert(arguments.end(), outputOptions.begin(), outputOptions.end());
  // MP4 drops global tags it has no box for, the record among them, unless told to keep them.
  if (outputType == "mp4" && (!recordPath.empty() || !outputOptions.empty())) {
    arguments.insert(arguments.end(), {"-movflags", "use_metadata_tags"});
  }
  arguments.insert(arguments.end(), {"-f", outputType == "mkv" ? "matroska" : outputType, target});
  return arguments;
}

}  // namespace sequelle
