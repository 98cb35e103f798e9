// What a dry run says it would do, summed up for its last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sequelle {

class DryRunTotals {
 public:
  enum class Into { kNewFile, kAppend };
  // One part the dry run has shown: `recordings` sources of `bytes` in all, going into a new day
  // file or appended to one, for day `day` of the plan (from 0; the parts of a day come together).
  void AddPart(std::size_t day, Into into, std::size_t recordings, std::int64_t bytes);
  // "=> 试运行：共 N 天，新建 A 个合并文件，追加 B 个，合并 C 个视频，共 X": the days with a part,
  // the parts of each kind, their sources and the sources' bytes.
  std::string Line() const;

 private:
  std::optional<std::size_t> lastDay_;
  std::size_t days_ = 0;
  std::size_t newFiles_ = 0;
  std::size_t appends_ = 0;
  std::size_t recordings_ = 0;
  std::int64_t bytes_ = 0;
};

}  // namespace sequelle
