// UTF-8 text helpers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sequelle {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string DecodeUtf8Lossy(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
// The length of the valid UTF-8 sequence of one character at the start of `bytes` (1 for an
// ASCII byte); 0 when it starts none (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view bytes);
// `encoded` with every "%XX" (two hex digits, either case) made the byte it stands for;
// nothing when a '%' is not followed by two hex digits.
std::optional<std::string> PercentDecoded(std::string_view encoded);
// Ordinal comparison that ignores letter case: each code point compared after its simple
// upper-case mapping. Bytes that are not valid UTF-8 are compared as they are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace sequelle
