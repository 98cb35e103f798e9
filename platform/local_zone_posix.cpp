#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string_view>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/local_zone.h"

namespace sequelle {

Result<void> UseZone(const std::string& name) {
  // A zone is a file of the system's zone database, named by a relative path of plain
  // characters: "../x" or "/tmp/x" would make TZ read any file, and ":" or "," a rule of its own.
  const bool plain = !name.empty() && name.size() <= 128 && name.front() != '/' && name.front() != '-' &&
                     std::all_of(name.begin(), name.end(),
                                 [](char c) {
                                   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                          c == '/' || c == '_' || c == '-' || c == '+';
                                 }) &&
                     name.find("..") == std::string::npos;
  if (!plain) return Error{"不是时区名称（例如 Asia/Shanghai、Etc/GMT-8、UTC）"};
  const char* folder = ::getenv("TZDIR");
  const std::string database = folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
  char head[4] = {};
  Result<FileReader> file = FileReader::Open(database + "/" + name);
  const Result<size_t> read = file ? file.value().ReadAt(0, head, sizeof head) : Result<size_t>(file.error());
  if (!read || read.value() != sizeof head || std::string_view(head, sizeof head) != "TZif") {
    return Error{"系统的时区数据库（" + database + "）中没有这个时区"};
  }
  if (::setenv("TZ", name.c_str(), 1) != 0) return Error{"无法设定时区"};
  ::tzset();
  return {};
}

std::int64_t LocalUtcOffsetAt(std::int64_t unixSeconds) {
  // glibc's localtime_r, unlike localtime, does not look at TZ again by itself.
  ::tzset();
  const time_t instant = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (::localtime_r(&instant, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace sequelle
