#include "merge/concat.h"

namespace sequelle {

Result<std::string> BuildConcatList(const std::vector<std::string>& files) {
  std::string list;
  for (const std::string& path : files) {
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
    list += "'\n";
  }
  return list;
}

std::vector<std::string> BuildFfmpegArguments(const std::string& program, const std::string& listPath,
                                              const std::string& target, AudioHandling audio,
                                              const std::string& outputType) {
  return {program, "-hide_banner",
          "-safe", "0",
          "-f",    "concat",
          "-i",    listPath,
          "-c:v",  "copy",
          "-c:a",  audio == AudioHandling::kTranscodeToAac ? "aac" : "copy",
          "-f",    outputType == "mkv" ? "matroska" : outputType,
          target};
}

}  // namespace sequelle
