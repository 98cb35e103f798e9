// Byte counts as short texts with a unit, for the progress displays.
#pragma once

#include <string>

namespace sequelle {

struct TobrenValueExtension {
  // "117.74 MB": steps up a unit (字节, KB, MB, GB, TB) while the value is above 921.6; bytes
  // show no decimals, the other units exactly `decimals`. The value is taken to 15 significant
  // digits first, then rounded half away from zero.
  static std::string ToSizeDescription(double size, int decimals);
};

// Rounds `value` as ToSizeDescription does (15 significant digits, then half away from zero to
// `decimals` places) and writes it with a point and no grouping.
std::string FormatFixedAwayFromZero(double value, int decimals);

}  // namespace sequelle
