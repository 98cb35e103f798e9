/*
 * Keeps running totals as parts are reported and formats them on request.
 */
#include "join/dry_run_totals.h"

#include <fmt/format.h>

#include "helpers/size_text.h"

namespace sequelle {

void DryRunTotals::AddPart(std::size_t day, Into into, std::size_t recordings, std::int64_t bytes) {
  // Compares with the previous call only: days 0, 0, 2 count as two, but 0, 2, 0 would count as
  // three.
  if (lastDay_ != day) ++days_;
  lastDay_ = day;
  ++(into == Into::kAppend ? appends_ : newFiles_);
  recordings_ += recordings;
  bytes_ += bytes;
}

std::string DryRunTotals::Line() const {
  return fmt::format("=> 试运行：共 {} 天，新建 {} 个合并文件，追加 {} 个，合并 {} 个视频，共 {}", days_, newFiles_,
                     appends_, recordings_, TobrenValueExtension::ToSizeDescription(static_cast<double>(bytes_), 2));
}

}  // namespace sequelle
