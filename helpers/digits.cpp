/*
 * Strict digit parsing and zero-padded writing, independent of locale, with failure reported
 * through the return value.
 */
#include "helpers/digits.h"

#include <charconv>

namespace sequelle {

bool IsAsciiDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

std::optional<std::int64_t> ReadAsciiDigits(std::string_view digits) {
  // from_chars would take a leading minus and stop quietly at a letter, so the whole text is
  // checked first.
  if (!IsAsciiDigits(digits)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool ReadFixedDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // Nine digits at most keep the result within an int: 999999999 fits, ten digits may not.
  if (at + count > text.size() || count > 9) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

void AppendDigits(std::string& text, std::int64_t value, int width) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  // Pads only up to `width`: 7 at width 2 gives "07", 2024 stays whole.
  for (auto length = end - digits; length < width; ++length) text += '0';
  text.append(digits, end);
}

}  // namespace sequelle
