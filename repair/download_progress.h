// The progress bar of the repair-tool download.
#pragma once

#include <cstdint>
#include <string>

#include "helpers/date_time.h"

namespace sequelle {

inline constexpr int kBarWidth = 40;

// How many of the 40 steps are done: 40 times the share, halves rounded to even.
int BarPosition(std::int64_t received, std::int64_t total);
// "[50.00 %] 40.00 字节/80.00 字节 [====…>----…] 耗时 1s 平均速度 40.00 字节/S".
std::string DownloadProgressText(std::int64_t received, std::int64_t total, Ticks elapsed);
// "下载完成，耗时 … 平均速度 …/S".
std::string DownloadDoneText(std::int64_t received, Ticks elapsed);

}  // namespace sequelle
