/*
 * Builds the line shown while a download runs and the one shown when it is done, from byte counts
 * and elapsed time. Both give the average speed since the start, not a momentary rate. The
 * progress line divides by `total`, so callers must pass one above 0.
 */
#include "repair/download_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "helpers/size_text.h"

namespace sequelle {
namespace {

// Bytes per second; a stopwatch that shows no time yet gives 0 rather than an infinite speed.
double Speed(std::int64_t received, Ticks elapsed) {
  // Fractions of a second count: 1024 bytes in 0.5 s give 2048 bytes per second.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
}

}  // namespace

int BarPosition(std::int64_t received, std::int64_t total) {
  const double share = static_cast<double>(received) / static_cast<double>(total);
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<int>(std::nearbyint(kBarWidth * share));
}

std::string DownloadProgressText(std::int64_t received, std::int64_t total, Ticks elapsed) {
  const double share = static_cast<double>(received) / static_cast<double>(total);
  // Both repeat counts below are cast to size_t, where a negative one would turn huge. With
  // `received` above `total`, the clamp gives a full bar and no dashes.
  const int position = std::clamp(BarPosition(received, total), 0, kBarWidth);
  return "[" + FormatFixedAwayFromZero(share * 100, 2) + " %] " +
         TobrenValueExtension::ToSizeDescription(static_cast<double>(received), 2) + "/" +
         TobrenValueExtension::ToSizeDescription(static_cast<double>(total), 2) + " [" +
         std::string(static_cast<size_t>(position), '=') + ">" +
         std::string(static_cast<size_t>(kBarWidth - position), '-') + "] 耗时 " +
         TobrenDateTimeExtension::ToFriendlyDisplayShort(elapsed) + " 平均速度 " +
         TobrenValueExtension::ToSizeDescription(Speed(received, elapsed), 2) + "/S";
}

std::string DownloadDoneText(std::int64_t received, Ticks elapsed) {
  return "下载完成，耗时 " + TobrenDateTimeExtension::ToFriendlyDisplayShort(elapsed) + " 平均速度 " +
         TobrenValueExtension::ToSizeDescription(Speed(received, elapsed), 2) + "/S";
}

}  // namespace sequelle
