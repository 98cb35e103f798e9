/*
 * Writes byte counts as short texts with a unit. ToSizeDescription scales the number, then
 * FormatFixedAwayFromZero rounds it on its decimal digits instead of its binary value. So 1.005
 * with two decimals gives "1.01", although the nearest double lies slightly below 1.005.
 */
#include "helpers/size_text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sequelle {
namespace {

constexpr std::array<std::string_view, 5> kSizeUnits = {"字节", "KB", "MB", "GB", "TB"};
// The step comes at 90% of 1024: 921 stays in the first unit, while 922 becomes "0.9 KB" with one
// decimal.
constexpr double kStepThreshold = 921.6;
constexpr double kStepFactor = 0.0009765625;

}  // namespace

std::string FormatFixedAwayFromZero(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "∞" : "-∞");
  const bool negative = std::signbit(value) && value != 0;
  // 15 significant digits: d.dddddddddddddde±x.
  const std::string scientific = fmt::format("{:.14e}", std::fabs(value));
  const size_t ePos = scientific.find('e');
  std::string digits = scientific.substr(0, 1) + scientific.substr(2, ePos - 2);  // 15 digits
  const int exponent = std::atoi(scientific.c_str() + ePos + 1);
  // digits * 10^(exponent - 14); the integer part has exponent + 1 digits.
  int pointPos = exponent + 1;
  // For 0.05 the exponent is -2 and pointPos -1, so one zero goes in front and the digits start
  // right after the point.
  if (pointPos < 0) {
    digits.insert(0, static_cast<size_t>(-pointPos), '0');
    pointPos = 0;
  }
  // Guarantees that the digit which decides the rounding exists.
  if (static_cast<int>(digits.size()) < pointPos + decimals + 1) {
    digits.append(static_cast<size_t>(pointPos + decimals + 1 - static_cast<int>(digits.size())), '0');
  }
  // Keep pointPos + decimals digits; the next one decides the rounding, away from zero on 5.
  const size_t kept = static_cast<size_t>(pointPos + decimals);
  const bool roundUp = digits[kept] >= '5';
  digits.resize(kept);
  if (roundUp) {
    int i = static_cast<int>(kept) - 1;
    for (; i >= 0; --i) {
      if (digits[static_cast<size_t>(i)] == '9') {
        digits[static_cast<size_t>(i)] = '0';
      } else {
        ++digits[static_cast<size_t>(i)];
        break;
      }
    }
    // The carry ran past the first digit: 9.99 with one decimal goes from "99" to "00", then
    // "100", and reads "10.0".
    if (i < 0) {
      digits.insert(0, 1, '1');
      ++pointPos;
    }
  }
  std::string integerPart = digits.substr(0, static_cast<size_t>(pointPos));
  const size_t firstNonZero = integerPart.find_first_not_of('0');
  integerPart = firstNonZero == std::string::npos ? "0" : integerPart.substr(firstNonZero);
  std::string text = negative ? "-" : "";
  text += integerPart;
  if (decimals > 0) {
    text += '.';
    text += digits.substr(static_cast<size_t>(pointPos));
  }
  return text;
}

std::string TobrenValueExtension::ToSizeDescription(double size, int decimals) {
  size_t unit = 0;
  while (unit + 1 < kSizeUnits.size() && size > kStepThreshold) {
    size *= kStepFactor;
    ++unit;
  }
  return FormatFixedAwayFromZero(size, unit == 0 ? 0 : decimals) + " " + std::string(kSizeUnits[unit]);
}

}  // namespace sequelle
