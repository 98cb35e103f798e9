/*
 * Reads a number only when the whole text is ASCII digits.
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
  // from_chars alone would accept a leading minus and stop quietly at a trailing letter, so every
  // character is checked first.
  if (!IsAsciiDigits(digits)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace sequelle
