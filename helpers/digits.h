// Reading numbers written in ASCII digits. Regular expressions here take \d for digits of every
// script, so whatever they capture is read with this one parser, which takes ASCII digits only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sequelle {

// True for a non-empty run of the ASCII digits 0 to 9 and nothing else.
bool IsAsciiDigits(std::string_view text);
// The value of a non-empty run of ASCII digits; nothing for any other character, for an empty
// text, and for a value above INT64_MAX.
std::optional<std::int64_t> ReadAsciiDigits(std::string_view digits);
// The `count` ASCII digits of `text` at `at`, as a number in `value`; false when the text is
// shorter or one of them is no digit (for fixed-width fields: "20240718", "08:10:00").
bool ReadFixedDigits(std::string_view text, std::size_t at, std::size_t count, int& value);
// Appends `value` in ASCII digits, zero-padded on the left to at least `width` of them.
void AppendDigits(std::string& text, std::int64_t value, int width = 0);

}  // namespace sequelle
